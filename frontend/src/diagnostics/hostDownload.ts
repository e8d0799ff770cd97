import { pageServerPath } from '../host';
import type { ExportDownload } from '../host/contract';

const downloadPrefix = '/__vorrel/download/';

/** Whether a host answer carries a file the host made, handed to a page without a save dialog as a one-time
 * address of the page server (and only an address of the page server's own). */
export function hostDownloadOf(answer: unknown): ExportDownload | null {
  if (!answer || typeof answer !== 'object') return null;
  const download = (answer as { download?: unknown }).download;
  if (!download || typeof download !== 'object') return null;
  const { url, name } = download as { url?: unknown; name?: unknown };
  if (typeof url !== 'string' || !url.startsWith(downloadPrefix) || typeof name !== 'string') return null;
  return { url, name };
}

/** Starts the browser's download of the file; the address serves once. */
export function startHostDownload(download: ExportDownload): void {
  const a = document.createElement('a');
  a.href = pageServerPath(download.url);
  a.download = download.name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
}
