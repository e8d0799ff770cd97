/**
 * What the window's close shortcut (Ctrl+W, the Window menu's close item) closes: the menu or
 * dialog on top first (every one of them is a layer of ui/overlay, the narrow window's drawer and
 * the settings included), then the page over the chat, then the view beside it opened last (each
 * registers here while it is open: the git panel, the side browser, the evidence panel, the side
 * workbench, the terminal), and the window itself when none is open.
 *
 * A view is counted by a key of its own from when it opens until it closes. It registers while it
 * is shown, but the order is the order the user opened the views in: a view that comes back (the
 * chat shown again after a page stood over it, which mounts the views anew) keeps its place, and
 * only one that the user closes and opens again becomes the newest.
 */
import { useCallback, useEffect, useState } from 'react';
import { closeTopLayer } from './overlay';

const openViews: { key: string; close: () => void }[] = [];
const openedAt = new Map<string, number>();
let opened = 0;

/** Counts an open view beside the chat until the answered function is called (it unmounts or hides). */
export function registerClosable(key: string, close: () => void): () => void {
  if (!openedAt.has(key)) openedAt.set(key, ++opened);
  const entry = { key, close };
  openViews.push(entry);
  return () => {
    const at = openViews.indexOf(entry);
    if (at >= 0) openViews.splice(at, 1);
  };
}

/** The view `key` was closed (or opened anew) by the user: when it next registers, it is the newest. */
export function forgetClosable(key: string): void {
  openedAt.delete(key);
}

/** Closes the view opened last; false when none is open. */
export function closeLatestView(): boolean {
  let top = -1;
  openViews.forEach((view, i) => {
    if (top < 0 || (openedAt.get(view.key) ?? 0) > (openedAt.get(openViews[top]!.key) ?? 0)) top = i;
  });
  if (top < 0) return false;
  const [view] = openViews.splice(top, 1);
  forgetClosable(view!.key);
  view!.close();
  return true;
}

export interface CloseTargets {
  /** Whether a page (the settings, the doctor, a board) stands over the chat. */
  pageOpen(): boolean;
  closePage(): void;
  closeWindow(): Promise<unknown>;
}

/** Closes the layer on top, the current page or side view, else the window; answers what it closed. */
export function closeTabOrWindow(targets: CloseTargets): 'layer' | 'page' | 'view' | 'window' {
  if (closeTopLayer()) return 'layer';
  if (targets.pageOpen()) {
    targets.closePage();
    return 'page';
  }
  if (closeLatestView()) return 'view';
  void targets.closeWindow().catch((e: unknown) => console.warn('closing the window failed', e));
  return 'window';
}

/**
 * An open state of a view beside the chat that the close shortcut closes while it is open: set by
 * the user, the view becomes the newest when it next opens.
 */
export function useClosableOpen(key: string, initial = false): [boolean, (next: boolean) => void] {
  const [open, setOpenState] = useState(initial);
  const setOpen = useCallback(
    (next: boolean) => {
      forgetClosable(key);
      setOpenState(next);
    },
    [key],
  );
  useEffect(() => (open ? registerClosable(key, () => setOpen(false)) : undefined), [open, key, setOpen]);
  return [open, setOpen];
}
