// @vitest-environment jsdom
import { createElement as h } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { expect, it } from 'vitest';
import { Markdown } from './Markdown';
import { eventually } from '../testing/eventually';

/** A message mounted alone; `show` renders it with the text and state given and answers what it shows. */
function mounted() {
  const container = document.createElement('div');
  const root = createRoot(container);
  const show = (text: string, streaming: boolean) => {
    flushSync(() => root.render(h(Markdown, { text, streaming, onOpenLink: () => {} })));
    return container.textContent;
  };
  return { container, root, show };
}

// Each update is committed at once (as an urgent render); the deferred renders it schedules wait
// until the test yields, as they wait behind the page's frames while a reply streams.
it('a reply that finishes keeps what it showed while streaming until its end is rendered', async () => {
  const { container, root, show } = mounted();
  expect(show('One', true)).toBe('One');
  expect(show('One two', true)).toBe('One two');
  expect(show('One two three', true)).toBe('One two three');
  // the turn ends: the frame before the deferred render shows no less than the one before it
  expect(show('One two three', false)).toBe('One two three');
  await eventually(() => expect(container.textContent).toBe('One two three'));
  // the stored reply comes in place of the streamed one
  expect(['One two three', 'One two three.']).toContain(show('One two three.', false));
  await eventually(() => expect(container.textContent).toBe('One two three.'));
  flushSync(() => root.unmount());
});

it('the last words a reply gets with its end show in the frame that ends it', async () => {
  const { container, root, show } = mounted();
  expect(show('First part.\n\nOne', true)).toContain('One');
  expect(show('First part.\n\nOne two', true)).toContain('One two');
  // the text the page held back and the end land in one render: no frame shows the reply
  // finished before its last words
  expect(show('First part.\n\nOne two three', false)).toContain('One two three');
  await eventually(() => expect(container.textContent).toContain('One two three'));
  // a reply stored differently still comes in place of it in the deferred render
  show('First part.\n\nOne two three.', false);
  await eventually(() => expect(container.textContent).toContain('One two three.'));
  flushSync(() => root.unmount());
});

it('a reply stopped inside a formula shows the formula as far as it came, not its TeX', async () => {
  const { container, root, show } = mounted();
  show('The speed is $\\vec{v} =', false);
  await eventually(() => expect(container.querySelector('.katex')).not.toBeNull());
  expect(container.textContent).not.toContain('$');
  flushSync(() => root.unmount());
});
