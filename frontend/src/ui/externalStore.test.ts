import { describe, expect, it } from 'vitest';
import { createStore, reader, valueStore } from './externalStore';

describe('external store', () => {
  it('tells its listeners of a change only, and reads the latest state at once', () => {
    const store = createStore((n: number, by: number) => n + by, 1);
    const seen: number[] = [];
    const stop = store.subscribe(() => seen.push(store.get()));
    const view = reader(store.get);
    store.dispatch(0);
    store.dispatch(2);
    expect(view.current).toBe(3);
    stop();
    store.dispatch(1);
    expect(seen).toEqual([3]);
  });

  it('replaces a value or updates it from the one before', () => {
    const settings = valueStore<Record<string, unknown>>({ a: 1 });
    settings.set((before) => ({ ...before, b: 2 }));
    expect(settings.get()).toEqual({ a: 1, b: 2 });
    settings.set({ c: 3 });
    expect(settings.get()).toEqual({ c: 3 });
  });
});
