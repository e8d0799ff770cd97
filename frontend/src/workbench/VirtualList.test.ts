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
const BOX_PX = 600;
const rowHeight = (el: Element) => (el.textContent ?? '').split('|').length * LINE_PX;
const isList = (el: Element) => el.classList.contains('virtual-list');
const contentOf = (el: Element) => parseFloat((el.firstElementChild as HTMLElement | null)?.style.height ?? '0') || 0;
const scrolled = new WeakMap<Element, number>();
const kept: [object, string, PropertyDescriptor | undefined][] = [];

function swap(target: object, name: string, d: PropertyDescriptor) {
  kept.push([target, name, Object.getOwnPropertyDescriptor(target, name)]);
  Object.defineProperty(target, name, { ...d, configurable: true });
}
beforeAll(() => {
  swap(Element.prototype, 'clientHeight', { get: function (this: Element) { return isList(this) ? BOX_PX : 0; } });
  swap(Element.prototype, 'scrollHeight', { get: function (this: Element) { return isList(this) ? Math.max(BOX_PX, contentOf(this)) : 0; } });
  swap(Element.prototype, 'scrollTop', {
    get: function (this: Element) { return scrolled.get(this) ?? 0; },
    set: function (this: Element, v: number) { scrolled.set(this, Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight))); },
  });
  swap(Element.prototype, 'getBoundingClientRect', {
    value: function (this: Element) {
      const height = this.classList.contains('vrow') ? rowHeight(this) : 0;
      return { x: 0, y: 0, top: 0, left: 0, width: 0, right: 0, height, bottom: height, toJSON: () => ({}) };
    },
  });
  // the browser's resize observer would tell the new size only after the commit: here never
  swap(globalThis, 'ResizeObserver', {
    value: class {
      observe() {}
      unobserve() {}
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
});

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
    await act(() => new Promise<void>((done) => setTimeout(done, 250)));
    for (const lines of [2, 12, 40]) {
      rerender([...earlier, { id: 'reply', lines }]);
      expect(contentOf(list()), `after ${lines} lines of the reply`).toBe((earlier.length + lines) * LINE_PX);
      expect(list().scrollHeight - list().scrollTop - list().clientHeight, `the view at the end after ${lines} lines`).toBeLessThan(1);
    }
  });
});
