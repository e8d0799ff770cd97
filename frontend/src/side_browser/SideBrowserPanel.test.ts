// @vitest-environment jsdom
import { act, createElement as h } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, settle } from '../testing/dom';
import { FOLLOW_EVERY_MS } from './followBox';
import { OUT_OF_VIEW_X } from './sideBrowserApi';

const host = vi.hoisted(() => ({
  create: vi.fn((label: string, url: string, box: { x: number; y: number; width: number; height: number }) => Promise.resolve({ label, url, ...box })),
  close: vi.fn(() => Promise.resolve()),
}));
vi.mock('../host', () => ({ hostServes: () => true, listen: () => () => undefined, windowLabel: () => 'main' }));
vi.mock('../api/sideBrowser', () => ({
  createSideBrowser: host.create,
  closeSideBrowser: host.close,
  navigateSideBrowser: () => Promise.resolve(),
  reloadSideBrowser: () => Promise.resolve(),
  sideBrowserList: () => Promise.resolve([{ label: 'resource-browser:main', shown: true }]),
}));
vi.mock('../controls/SideBrowserTools', () => ({ SideBrowserTools: () => null }));

const { SideBrowserPanel } = await import('./SideBrowserPanel');

// jsdom lays nothing out: the view's box is where a case puts it, and what lies over it is what
// a case says the hit test finds
let rect = { x: 400, y: 120, width: 380, height: 500 };
let over: Element | null = null;
const view = () => document.querySelector<HTMLElement>('[data-testid="side-browser-view"]')!;
const asked = () => host.create.mock.calls.map(([, , box]) => box);
const lastAsked = () => asked().at(-1);

let shown: ReturnType<typeof render> | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  host.create.mockClear();
  localStorage.clear();
  rect = { x: 400, y: 120, width: 380, height: 500 };
  over = null;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const r = this.dataset.testid === 'side-browser-view' ? rect : { x: 0, y: 0, width: 0, height: 0 };
    return { ...r, left: r.x, top: r.y, right: r.x + r.width, bottom: r.y + r.height, toJSON: () => r } as DOMRect;
  });
  document.elementFromPoint = () => over ?? view();
});
afterEach(() => {
  shown?.unmount();
  shown = null;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function openWithPage() {
  const workbench = h('div', { className: 'workbench' }, h(SideBrowserPanel, { sessionId: 's1', project: null }));
  shown = render(workbench);
  act(() => document.querySelector<HTMLButtonElement>('[data-testid="side-browser-toggle"]')!.click());
  const input = document.querySelector<HTMLInputElement>('[data-testid="side-browser-address"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, 'https://example.test/');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => input.form!.requestSubmit());
  await settle();
  await settle();
}

async function tick() {
  await act(async () => {
    vi.advanceTimersByTime(FOLLOW_EVERY_MS + 10);
    await Promise.resolve();
  });
}

describe('the native view of the side browser', () => {
  it('follows its box when the box moves without changing its size, and only then', async () => {
    await openWithPage();
    expect(asked()).toEqual([rect]);
    // another panel opened beside it pushes the box left
    rect = { ...rect, x: 120 };
    await tick();
    expect(lastAsked()).toEqual({ x: 120, y: 120, width: 380, height: 500 });
    const calls = asked().length;
    await tick();
    await tick();
    expect(asked()).toHaveLength(calls);
  });

  it.each([
    ['covered by another panel drawn over it', () => void (over = document.createElement('aside'))],
    ['hidden (no area left)', () => void (rect = { ...rect, width: 0, height: 0 })],
    ['moved out of the window', () => void (rect = { ...rect, x: -2000 })],
  ])('steps out of sight while its box is %s, and comes back where the box is', async (_, hide) => {
    await openWithPage();
    const before = { ...rect };
    hide();
    await tick();
    expect(lastAsked()?.x).toBe(OUT_OF_VIEW_X);
    rect = before;
    over = null;
    await tick();
    expect(lastAsked()).toEqual(before);
  });

  it('asks nothing more once the panel is closed', async () => {
    await openWithPage();
    act(() => document.querySelector<HTMLButtonElement>('[data-testid="side-browser-toggle"]')!.click());
    await settle();
    expect(host.close).toHaveBeenCalled();
    const calls = asked().length;
    rect = { ...rect, x: 10 };
    await tick();
    expect(asked()).toHaveLength(calls);
  });
});
