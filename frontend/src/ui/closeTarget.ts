/**
 * What the window's close shortcut (Ctrl+W, the Window menu's close item) closes: the page over
 * the chat first, then the view beside it opened last, and the window itself when none is open.
 */
const openViews: { close: () => void }[] = [];

/** Counts an open view beside the chat until the answered function is called. */
export function registerClosable(close: () => void): () => void {
  const entry = { close };
  openViews.push(entry);
  return () => {
    const at = openViews.indexOf(entry);
    if (at >= 0) openViews.splice(at, 1);
  };
}

/** Closes the view opened last; false when none is open. */
export function closeLatestView(): boolean {
  const top = openViews.pop();
  if (!top) return false;
  top.close();
  return true;
}

export interface CloseTargets {
  /** Whether a page (the settings, the doctor, a board) stands over the chat. */
  pageOpen(): boolean;
  closePage(): void;
  closeWindow(): Promise<unknown>;
}

/** Closes the current page or side view, else the window; answers what it closed. */
export function closeTabOrWindow(targets: CloseTargets): 'page' | 'view' | 'window' {
  if (targets.pageOpen()) {
    targets.closePage();
    return 'page';
  }
  if (closeLatestView()) return 'view';
  void targets.closeWindow().catch((e: unknown) => console.warn('closing the window failed', e));
  return 'window';
}
