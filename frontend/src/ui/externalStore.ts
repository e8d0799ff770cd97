/**
 * A reducer's state held outside React: handlers that outlive a render read the current state
 * with `get()` (never a copy kept in a ref), and components render it through `useStoreState`.
 */
import { useEffect, useState } from 'react';

export interface Store<S, A> {
  get(): S;
  dispatch(action: A): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S, A>(reduce: (state: S, action: A) => S, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch(action) {
      const next = reduce(state, action);
      if (next === state) return;
      state = next;
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export type SetValue<T> = T | ((before: T) => T);

/** A store of one value that is replaced, for state that several handlers read and write. */
export function valueStore<T>(initial: T): Store<T, SetValue<T>> & { set(next: SetValue<T>): void } {
  const store = createStore<T, SetValue<T>>((before, next) => (typeof next === 'function' ? (next as (b: T) => T)(before) : next), initial);
  return { ...store, set: store.dispatch };
}

/**
 * The store's state for rendering. A change renders at the priority of an ordinary state update,
 * so that the many events of a streaming turn that arrive together render once, as a reducer in
 * the component would (an external-store subscription renders at once after each of them).
 */
export function useStoreState<S>(store: Store<S, unknown>): S {
  const [state, setState] = useState(store.get);
  useEffect(() => {
    const update = () => setState(() => store.get());
    const stop = store.subscribe(update);
    // a change between the first render and this subscription
    update();
    return stop;
  }, [store]);
  return state;
}

/** A read-only `current` view of a store's state, for helpers that take a ref-shaped reader. */
export function reader<T>(get: () => T): { readonly current: T } {
  return {
    get current() {
      return get();
    },
  };
}
