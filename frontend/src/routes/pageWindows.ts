/** Views that open in a window of their own on the desktop open in a new tab of this page in a browser. */

/** Whether the page runs in a browser tab (the page server or the mirror) rather than the desktop window. */
export function inBrowserTab(): boolean {
  return window.location.protocol === 'http:' || window.location.protocol === 'https:';
}

/**
 * Opens the page at `hash` in a new browser tab (the address keeps its path); answers false,
 * doing nothing, in the desktop window, where only the host's own window opens.
 */
export function openPageTab(hash: string): boolean {
  if (!inBrowserTab()) return false;
  const url = new URL(window.location.href);
  url.hash = hash;
  window.open(url.toString(), '_blank', 'noopener');
  return true;
}
