// @vitest-environment jsdom
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { Markdown } from './Markdown';
import { eventually } from '../testing/eventually';

afterEach(() => vi.restoreAllMocks());

// Messages mounted before the renderer has loaded show as text; once it comes they take it a few
// at a time, nearest the view first. Each one here stands where its `data-top` puts it, in a
// window 768 px high, and the clock runs so fast that a batch takes one message only.
it('messages shown as text take the renderer one batch at a time, those in view first', async () => {
  const places = { below: 2400, above: -900, inView: 200, near: 900 };
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const top = Number(this.closest('[data-top]')?.getAttribute('data-top') ?? 0);
    return { top, bottom: top + 60, left: 0, right: 100, width: 100, height: 60, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  });
  let clock = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (clock += 50));

  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      Object.entries(places).map(([name, top]) =>
        h('div', { key: name, 'data-top': top, 'data-name': name }, h(Markdown, { text: `**${name}** text`, onOpenLink: () => {} })),
      ),
    ),
  );
  // as text first: no message waits for the renderer to show
  expect(container.querySelectorAll('.markdown.pre')).toHaveLength(4);
  expect(container.querySelector('strong')).toBeNull();

  const order: string[] = [];
  const seen = new MutationObserver(() => {
    for (const strong of container.querySelectorAll('strong')) {
      const name = strong.closest('[data-name]')!.getAttribute('data-name')!;
      if (!order.includes(name)) order.push(name);
    }
  });
  seen.observe(container, { childList: true, subtree: true });
  await eventually(() => expect(order).toHaveLength(4));
  seen.disconnect();
  expect(order).toEqual(['inView', 'near', 'above', 'below']);
  expect(container.querySelectorAll('.markdown.pre')).toHaveLength(0);

  // a message mounted once the renderer is there is rendered with it at once
  const later = document.createElement('div');
  const second = createRoot(later);
  flushSync(() => second.render(h(Markdown, { text: '**later**', onOpenLink: () => {} })));
  expect(later.querySelector('strong')?.textContent).toBe('later');
  flushSync(() => {
    root.unmount();
    second.unmount();
  });
  container.remove();
});
