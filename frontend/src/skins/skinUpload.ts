import { mediaUrl } from '../files/mediaApi';
import { base64Chunks, type Look } from './skinModel';
import { loadWallpaper } from './wallpaperStore';
import { skinStagingAbort, skinStagingAppend, skinStagingBegin } from '../api/skins';

/** Sends a blob to the host in base64 chunks through `send`. */
export async function sendChunks(blob: Blob, send: (chunk: string) => Promise<unknown>): Promise<void> {
  for (const chunk of base64Chunks(new Uint8Array(await blob.arrayBuffer()))) await send(chunk);
}

/** Uploads the look's wallpaper into a staging folder: its id, or '' when the look has none. */
export async function stageWallpaper(look: Look): Promise<string> {
  const blob = look.wallpaper ? await loadWallpaper() : null;
  if (!blob) return '';
  const stagingId = (await skinStagingBegin()).uploadId;
  try {
    await sendChunks(blob, (chunkBase64) => skinStagingAppend({ stagingId, chunkBase64 }));
  } catch (e: unknown) {
    await skinStagingAbort({ stagingId }).catch(() => undefined);
    throw e;
  }
  return stagingId;
}

/** A file the host serves through `media://`, whole, as a blob of its type. */
export async function readHostBlob(path: string, mime: string): Promise<Blob> {
  const answer = await fetch(mediaUrl(path));
  if (!answer.ok) throw new Error(`read_failed: ${answer.status}`);
  const bytes = await answer.arrayBuffer();
  return new Blob([bytes], { type: mime });
}
