import { listen, windowLabel, type HostEvents } from '../host';

export type PageLoad = HostEvents['side-browser://page-load'];
export type DownloadEvent = HostEvents['side-browser://download'];

export interface DownloadRow {
  id: number;
  url: string;
  fileName: string;
  state: 'running' | 'saved' | 'failed' | 'cancelled';
  path: string | null;
}

export function sideBrowserLabel(): string {
  const win = (windowLabel() ?? 'main').replace(/[^A-Za-z0-9_:/-]/g, '_');
  return `resource-browser:${win}`.slice(0, 96);
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Where the native view goes while something of the page lies over its box (a menu, a dialog, the
 * palette): past the window's right edge, where the shell hides it. The page's overlays are drawn
 * by the page, under a native view that would otherwise stay on top of them.
 */
export const OUT_OF_VIEW_X = 1_000_000;

export function outOfView(box: Box): Box {
  return { ...box, x: OUT_OF_VIEW_X };
}

/**
 * Whether anything of the page is drawn over `element` (an empty box the native view covers): a
 * few points across it are hit-tested, corners and middle.
 */
export function coveredByPage(element: HTMLElement): boolean {
  const r = element.getBoundingClientRect();
  if (r.width < 4 || r.height < 4) return false;
  const xs = [r.left + 2, r.left + r.width / 2, r.right - 2];
  const ys = [r.top + 2, r.top + r.height / 2, r.bottom - 2];
  for (const x of xs) {
    for (const y of ys) {
      if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) continue;
      const hit = document.elementFromPoint(x, y);
      if (hit && hit !== element && !element.contains(hit)) return true;
    }
  }
  return false;
}


export const onPageLoad = (handler: (e: PageLoad) => void) => listen('side-browser://page-load', handler);
export const onDownload = (handler: (e: DownloadEvent) => void) => listen('side-browser://download', handler);

/** Folds one download event into the list: a request adds a row, its end settles the row it belongs to. */
export function applyDownload(rows: DownloadRow[], e: DownloadEvent, nextId: () => number): DownloadRow[] {
  const name = e.fileName ?? 'download';
  if (e.phase === 'requested') return [{ id: nextId(), url: e.url, fileName: name, state: 'running', path: null }, ...rows];
  const state: DownloadRow['state'] = e.phase === 'cancelled' ? 'cancelled' : e.success ? 'saved' : 'failed';
  const running = rows.filter((r) => r.state === 'running');
  const target =
    running.find((r) => r.url === e.url) ??
    running.find((r) => r.fileName === name || `blob-download:${name}` === r.url) ??
    // A saved blob or fetched file reports its saved path, under the name the user chose: the
    // newest download still running is the one whose dialog was answered.
    running[0];
  if (!target) return [{ id: nextId(), url: e.url, fileName: name, state, path: e.path }, ...rows];
  return rows.map((r) => (r === target ? { ...r, state, path: e.path, fileName: state === 'saved' ? name : r.fileName } : r));
}
