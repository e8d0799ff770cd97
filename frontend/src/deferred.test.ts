import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from './deferred';

function Greeting({ name }: { name: string }) {
  return createElement('p', null, `hello ${name}`);
}

describe('deferred', () => {
  it('shows the fallback until the chunk is there, then the component itself at once', async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Page = deferred(load, { fallback: createElement('span', null, 'waiting') });
    expect(renderToString(createElement(Page, { name: 'a' }))).toBe('<span>waiting</span>');
    await Page.preload();
    await Page.preload();
    expect(renderToString(createElement(Page, { name: 'b' }))).toBe('<p>hello b</p>');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('fails the render when its chunk did not load', async () => {
    const Page = deferred<{ name: string }>(() => Promise.reject(new Error('chunk gone')));
    await Page.preload();
    expect(() => renderToString(createElement(Page, { name: 'a' }))).toThrow('chunk gone');
  });
});
