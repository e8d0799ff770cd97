// For the suites that render into jsdom (`// @vitest-environment jsdom` at their top): a root to
// render into, and keys pressed where the focus is.
import { act, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out: a popover that follows its size only needs the observer to exist
if (typeof globalThis.ResizeObserver === 'undefined') {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

/** Renders `element` into a fresh container of the document; `unmount` takes it away again. */
export function render(element: ReactElement): { container: HTMLElement; unmount(): void } {
  const container = document.createElement('div');
  document.body.append(container);
  let root: Root | null = null;
  act(() => {
    root = createRoot(container);
    root.render(element);
  });
  return {
    container,
    unmount: () => {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

/** A keydown (and its keyup) on the focused element, as the keyboard sends it. */
export function press(key: string) {
  const target = document.activeElement ?? document.body;
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
  });
}

/** A click on `el` (a button's Enter or Space does the same), with what it renders. */
export function click(el: HTMLElement) {
  act(() => el.click());
}

/** Lets pending promise callbacks (a host call that failed, a state it set) run and render. */
export async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

/** The focused element's label: its aria-label, else its text. */
export function focusedName(): string {
  const el = document.activeElement;
  return el?.getAttribute('aria-label') ?? el?.textContent?.trim() ?? '';
}
