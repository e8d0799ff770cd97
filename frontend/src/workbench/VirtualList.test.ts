// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { render } from '../testing/dom';
import { VirtualList } from './VirtualList';

// A row whose content changes in a commit (the next part of a streaming reply) is measured in that
// commit: the list is as long as its rows before the frame, with no resize told in between (the
// observer here never tells one), so a view that follows the end shows the new part.
interface Row {
  id: string;
  lines: number;
}
const LINE_PX = 30;
// the height of a line as the page lays it out: a font's line height is often fractional
let linePx = LINE_PX;
// what a row has besides its lines, by key (a row that grew by a fraction as the page narrowed)
const extra = new Map<string, number>();
const BOX_PX = 600;
const rowHeight = (el: Element) => (el.textContent ?? '').split('|').length * linePx + (extra.get((el as HTMLElement).dataset.vkey ?? '') ?? 0);
const isList = (el: Element) => el.classList.contains('virtual-list');
const contentOf = (el: Element) => parseFloat((el.firstElementChild as HTMLElement | null)?.style.height ?? '0') || 0;
const scrolled = new WeakMap<Element, number>();
// the resize observer's callback of each observed element: a test tells a size when it wants
const observers = new Map<Element, ResizeObserverCallback>();
const kept: [object, string, PropertyDescriptor | undefined][] = [];

function swap(target: object, name: string, d: PropertyDescriptor) {
  kept.push([target, name, Object.getOwnPropertyDescriptor(target, name)]);
  Object.defineProperty(target, name, { ...d, configurable: true });
}
beforeAll(() => {
  swap(Element.prototype, 'clientHeight', { get: function (this: Element) { return isList(this) ? BOX_PX : 0; } });
  swap(Element.prototype, 'scrollHeight', { get: function (this: Element) { return isList(this) ? Math.max(BOX_PX, contentOf(this)) : 0; } });
  // as a browser has it: the offset is a whole pixel, and its scroll event comes after the task
  swap(Element.prototype, 'scrollTop', {
    get: function (this: Element) { return scrolled.get(this) ?? 0; },
    set: function (this: Element, v: number) {
      const was = scrolled.get(this) ?? 0;
      scrolled.set(this, Math.round(Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight))));
      if (scrolled.get(this) !== was) setTimeout(() => this.dispatchEvent(new Event('scroll')));
    },
  });
  swap(Element.prototype, 'getBoundingClientRect', {
    value: function (this: Element) {
      const height = this.classList.contains('vrow') ? rowHeight(this) : 0;
      return { x: 0, y: 0, top: 0, left: 0, width: 0, right: 0, height, bottom: height, toJSON: () => ({}) };
    },
  });
  // the browser's resize observer would tell the new size only after the commit: here only when a
  // test tells it (`tell`)
  swap(globalThis, 'ResizeObserver', {
    value: class {
      constructor(private readonly told: ResizeObserverCallback) {}
      observe(el: Element) {
        observers.set(el, this.told);
      }
      unobserve(el: Element) {
        observers.delete(el);
      }
      disconnect() {}
    },
  });
});
afterAll(() => {
  for (const [target, name, d] of kept.reverse()) {
    if (d) Object.defineProperty(target, name, d);
    else delete (target as Record<string, unknown>)[name];
  }
});

const keyOf = (r: Row) => r.id;
const renderRow = (r: Row) => h('p', null, Array.from({ length: r.lines }, (_, i) => `line ${i}`).join('|'));
const list = () => document.querySelector<HTMLElement>('[data-testid="list"]')!;
let shown: ReturnType<typeof render> | null = null;
let setRows: (rows: Row[]) => void = () => undefined;
afterEach(() => {
  shown?.unmount();
  shown = null;
  linePx = LINE_PX;
  extra.clear();
  observers.clear();
});
const settle = (ms = 250) => act(() => new Promise<void>((done) => setTimeout(done, ms)));
const rowOf = (key: string) => list().querySelector<HTMLElement>(`[data-vkey="${key}"]`)!;
const placedAt = (el: Element) => parseFloat(/translateY\(([-\d.e]+)px\)/.exec((el as HTMLElement).style.transform)?.[1] ?? 'NaN');
/** The resize observer tells the rows of `keys` their sizes, as the browser does after a layout. */
function tell(keys: string[]) {
  for (const key of keys) {
    const el = rowOf(key);
    const blockSize = rowHeight(el);
    const entry = { target: el, borderBoxSize: [{ blockSize, inlineSize: 0 }] } as unknown as ResizeObserverEntry;
    act(() => observers.get(el)!([entry], {} as ResizeObserver));
  }
}

function Holder({ first }: { first: Row[] }) {
  const [items, set] = useState(first);
  useEffect(() => {
    setRows = set;
  }, []);
  return h(VirtualList<Row>, { items, keyOf, render: renderRow, estimate: LINE_PX, testId: 'list' });
}
const mount = (rows: Row[]) => (shown = render(h(Holder, { first: rows })));
const rerender = (rows: Row[]) => act(() => setRows(rows));

describe('a list that follows its end', () => {
  it('measures a row whose content changed in the commit that shows it', async () => {
    const earlier: Row[] = Array.from({ length: 5 }, (_, i) => ({ id: `m${i}`, lines: 1 }));
    mount([...earlier, { id: 'reply', lines: 1 }]);
    // the first frame has painted: rows are placed by their offsets
    await settle();
    for (const lines of [2, 12, 40]) {
      rerender([...earlier, { id: 'reply', lines }]);
      expect(contentOf(list()), `after ${lines} lines of the reply`).toBe((earlier.length + lines) * LINE_PX);
      expect(list().scrollHeight - list().scrollTop - list().clientHeight, `the view at the end after ${lines} lines`).toBeLessThan(1);
    }
  });
});

describe('rows of fractional heights', () => {
  it.each([30, 30.4, 30.6, 29.984375])('stand edge to edge at a line height of %spx, and the list is as high as they are', async (px) => {
    linePx = px;
    const lines = [1, 2, 3, 1, 2, 1];
    mount(lines.map((n, i) => ({ id: `m${i}`, lines: n })));
    await settle();
    const rows = [...list().querySelectorAll('.vrow')];
    expect(rows.length).toBe(lines.length);
    let top = 0;
    rows.forEach((row, i) => {
      expect(placedAt(row), `row ${i}`).toBeCloseTo(top, 6);
      top += lines[i]! * px;
    });
    expect(contentOf(list())).toBeCloseTo(top, 6);
  });

  // Rows above the view grow and shrink back by fractions of a pixel (the scrollbar taken away and
  // given back, rows measured by turns): the row at the top of the view stays where it shows, to
  // within the pixel the offset allows, and the view comes back to the very offset it had.
  const fraction = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`m${i}`, 0.35]));
  it.each([
    ['two rows grow in turn, then both shrink back', [{ m2: 1.3 }, { m2: 1.3, m3: 1.3 }, {}]],
    ['two rows shrink in turn, then both grow back', [{ m2: -1.3 }, { m2: -1.3, m3: -1.3 }, {}]],
    ['every row above grows by a fraction, then shrinks back', [fraction, {}, fraction, {}]],
  ])('keep the view on its row: %s', async (_, steps: Record<string, number>[]) => {
    linePx = 30.4;
    mount(Array.from({ length: 40 }, (_, i) => ({ id: `m${i}`, lines: 1 })));
    await settle();
    // every row is mounted and measured; then the user scrolls
    tell([...list().querySelectorAll<HTMLElement>('.vrow')].map((el) => el.dataset.vkey!));
    expect(list().querySelectorAll('.vrow').length).toBe(40);
    list().scrollTop = 300;
    await settle(20);
    const held = rowOf('m9');
    const from = placedAt(held);
    const shows = from - 300;
    for (const step of steps) {
      const changed = new Set([...extra.keys(), ...Object.keys(step)]);
      extra.clear();
      for (const [key, px] of Object.entries(step)) extra.set(key, px);
      tell([...changed]);
      await settle(20);
      const grown = Object.values(step).reduce((a, b) => a + b, 0);
      expect(placedAt(held), `the row's place after ${JSON.stringify(step)}`).toBeCloseTo(from + grown, 6);
      expect(Math.abs(placedAt(held) - list().scrollTop - shows), `where the row shows after ${JSON.stringify(step)}`).toBeLessThan(1);
    }
    expect(list().scrollTop, 'the view where it was').toBe(300);
  });
});
