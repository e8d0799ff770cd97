import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installEditableRightClick } from './editableRightClick';

function fixture(attr: string | null = 'true') {
  const listeners: Record<string, ((e: { button?: number; target: unknown }) => void)[]> = { mousedown: [], contextmenu: [] };
  const attrs: Record<string, string> = attr === null ? {} : { contenteditable: attr };
  const editor = { getAttribute: (n: string) => attrs[n] ?? null, setAttribute: (n: string, v: string) => void (attrs[n] = v) };
  const inside = { closest: (s: string) => (s === '[contenteditable]' && attr !== null ? editor : null) };
  let ranges: unknown[] = ['range-a'];
  const selection = {
    get rangeCount() {
      return ranges.length;
    },
    getRangeAt: (i: number) => ranges[i],
    removeAllRanges: () => void (ranges = []),
    addRange: (r: unknown) => void ranges.push(r),
  };
  const doc = {
    addEventListener: (type: string, fn: (e: { button?: number; target: unknown }) => void) => void listeners[type]!.push(fn),
    removeEventListener: (type: string, fn: unknown) => void (listeners[type] = listeners[type]!.filter((f) => f !== fn)),
    getSelection: () => selection,
  };
  installEditableRightClick(doc);
  const fire = (type: string, e: { button?: number; target: unknown }) => [...listeners[type]!].forEach((f) => f(e));
  return { attrs, inside, fire, listeners, loseSelection: () => (ranges = ['caret']), ranges: () => ranges };
}

describe('right press on editable text', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('locks the element and gives back element and selection 700 ms after the press', () => {
    const f = fixture();
    f.fire('mousedown', { button: 2, target: f.inside });
    expect(f.attrs.contenteditable).toBe('false');
    f.loseSelection();
    vi.advanceTimersByTime(699);
    expect(f.attrs.contenteditable).toBe('false');
    vi.advanceTimersByTime(1);
    expect(f.attrs.contenteditable).toBe('true');
    expect(f.ranges()).toEqual(['range-a']);
    expect(f.listeners.contextmenu).toHaveLength(0);
  });

  it('gives them back 350 ms after the context-menu event when that comes sooner, once', () => {
    const f = fixture('plaintext-only');
    f.fire('mousedown', { button: 2, target: f.inside });
    vi.advanceTimersByTime(100);
    f.fire('contextmenu', { target: f.inside });
    vi.advanceTimersByTime(349);
    expect(f.attrs.contenteditable).toBe('false');
    vi.advanceTimersByTime(1);
    expect(f.attrs.contenteditable).toBe('plaintext-only');
    f.loseSelection();
    vi.advanceTimersByTime(1000);
    expect(f.ranges()).toEqual(['caret']); // the later timer does not restore a second time
  });

  it.each([
    ['a left press', { button: 0 }, 'true'],
    ['a non-editable element', { button: 2 }, null],
    ['an element switched off', { button: 2 }, 'false'],
  ] as const)('leaves %s alone', (_name, press, attr) => {
    const f = fixture(attr);
    f.fire('mousedown', { ...press, target: f.inside });
    expect(f.attrs.contenteditable).toBe(attr ?? undefined);
    expect(f.listeners.contextmenu).toHaveLength(0);
  });
});
