// @vitest-environment jsdom
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { Markdown } from './Markdown';
import { eventually } from '../testing/eventually';

// The page's clock, moved on only by the renderer: a message costs a millisecond per 100
// characters of its text.
let clock = 0;
vi.mock('../ui/markdownRender', async (actual) => {
  const m = await actual<typeof import('../ui/markdownRender')>();
  return {
    ...m,
    renderMarkdown: (text: string) => {
      clock += text.length / 100;
      return m.renderMarkdown(text);
    },
  };
});

afterEach(() => vi.restoreAllMocks());

// Messages shown as text take the renderer a batch per task, nearest the view first; a batch
// takes the next message only while what the ones before cost says it fits in the task's time.
it('a batch of the switch to the renderer stops before a message its time would not hold', async () => {
  const size = (n: number) => `**m** ${'x'.repeat(n - 6)}`;
  // from the view outward: a short one, a long one (6 ms), then two short ones
  const messages = [
    { name: 'inView', top: 200, text: size(100) },
    { name: 'long', top: 900, text: size(600) },
    { name: 'above', top: -900, text: size(100) },
    { name: 'below', top: 2400, text: size(100) },
  ];
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = Number(this.closest('[data-top]')?.getAttribute('data-top') ?? 0);
    return { top, bottom: top + 60, left: 0, right: 100, width: 100, height: 60, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  vi.spyOn(performance, 'now').mockImplementation(() => clock);

  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  flushSync(() =>
    root.render(messages.map(({ name, top, text }) => h('div', { key: name, 'data-top': top, 'data-name': name }, h(Markdown, { text, onOpenLink: () => {} })))),
  );

  // each batch is one task: the changes it made are seen together after it
  const batches: string[][] = [];
  const seen = new Set<string>();
  const watch = new MutationObserver(() => {
    const batch = [...container.querySelectorAll('strong')].map((s) => s.closest('[data-name]')!.getAttribute('data-name')!).filter((n) => !seen.has(n));
    batch.forEach((n) => seen.add(n));
    if (batch.length) batches.push(batch);
  });
  watch.observe(container, { childList: true, subtree: true });
  await eventually(() => expect(seen.size).toBe(4));
  watch.disconnect();
  expect(batches).toEqual([['inView'], ['long'], ['above', 'below']]);
  flushSync(() => root.unmount());
  container.remove();
});
