// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElement as h, Fragment, useLayoutEffect, type ReactNode } from 'react';
import en from '../i18n/en';

// The workbench's first render is long (the whole page at once); rendered in one task it holds
// back every frame and every read of the socket due meanwhile. It is rendered in slices with the
// page's other tasks between them, and shown whole in its commit.
const ROWS = 40;
const SLICE_MS = 2;
const seen = vi.hoisted(() => ({ rendered: new Set<number>(), atTick: -1, committed: false }));

function Slow({ n }: { n: number }) {
  const until = performance.now() + SLICE_MS;
  while (performance.now() < until) {
    /* a render that takes its time */
  }
  seen.rendered.add(n);
  // a task of the page's, due as soon as the render has started
  if (n === 0 && seen.atTick < 0) setTimeout(() => void (seen.atTick = seen.rendered.size), 0);
  return h('p', { 'data-row': n }, `row ${n}`);
}
function SlowWorkbench() {
  useLayoutEffect(() => {
    seen.committed = true;
  }, []);
  return h(Fragment, null, ...Array.from({ length: ROWS }, (_, n) => h(Slow, { key: n, n })));
}

vi.mock('./App', () => ({ default: SlowWorkbench }));
vi.mock('../BootGate', () => ({
  BootGate: () => null,
  SetupGate: ({ children }: { children: ReactNode }) => children,
  setupChecked: () => Promise.resolve(),
}));
vi.mock('../api/bootReads', () => ({ bootReadsSettled: () => Promise.resolve() }));
vi.mock('../api/session', () => ({ sessionMessagesAheadSettled: () => Promise.resolve() }));
vi.mock('./journalAhead', () => ({ lastPageAheadSettled: () => Promise.resolve() }));

afterEach(() => {
  document.body.replaceChildren();
});

describe('the first render of the workbench', () => {
  it('lets the page’s other tasks run between its slices and shows it whole at its commit', async () => {
    const { renderPage } = await import('./firstRender');
    const root = document.body.appendChild(document.createElement('div'));
    await renderPage(root, 'workbench', 'en', Promise.resolve(en), () => undefined);
    const deadline = Date.now() + 10_000;
    while ((!seen.committed || seen.atTick < 0) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 5));
    expect(seen.committed).toBe(true);
    expect(root.querySelectorAll('[data-row]')).toHaveLength(ROWS);
    expect(seen.atTick).toBeGreaterThan(0);
    expect(seen.atTick).toBeLessThan(ROWS);
  });
});
