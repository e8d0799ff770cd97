// @vitest-environment jsdom
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { Markdown } from './Markdown';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// While the list places its rows the page draws frame after frame, and its idle times are short:
// the messages shown as text switch to the renderer only in an idle time long enough for a batch,
// never in a short one and never outside one.
it('messages switch to the renderer only in idle times that hold a batch', async () => {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = Number(this.closest('[data-top]')?.getAttribute('data-top') ?? 0);
    return { top, bottom: top + 60, left: 0, right: 100, width: 100, height: 60, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  let asked: IdleRequestCallback[] = [];
  vi.stubGlobal('requestIdleCallback', (f: IdleRequestCallback) => asked.push(f));
  vi.stubGlobal('cancelIdleCallback', () => {});

  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  const names = ['a', 'b', 'c', 'd', 'e', 'f'];
  flushSync(() =>
    root.render(names.map((name, i) => h('div', { key: name, 'data-top': i * 100 }, h(Markdown, { text: `**${name}** text`, onOpenLink: () => {} })))),
  );
  const switched = () => container.querySelectorAll('strong').length;

  // switches seen in short idle times, in long ones, and between idle times
  const seen = { short: 0, long: 0, outside: 0 };
  let last = switched();
  for (let k = 0; k < 600 && last < names.length; k += 1) {
    await new Promise((r) => setTimeout(r, 4));
    seen.outside += switched() - last;
    // two short idle times to each long one
    const ms = k % 3 === 2 ? 20 : 1;
    const now = asked;
    asked = [];
    for (const f of now) {
      const before = switched();
      const end = performance.now() + ms;
      f({ didTimeout: false, timeRemaining: () => Math.max(0, end - performance.now()) });
      seen[ms > 1 ? 'long' : 'short'] += switched() - before;
    }
    last = switched();
  }
  expect(seen).toEqual({ short: 0, long: names.length, outside: 0 });
  flushSync(() => root.unmount());
  container.remove();
});
