/** A pack applied over the look in use (the look before kept as the undo snapshot), and the look in use exported as a pack. */
import { applyAppearance } from '../appearance/prefs';
import { skinPackExport, skinPickSave, skinStagingAbort, skinUndoAbort, skinUndoAppend, skinUndoCommit, skinUndoPrepare } from '../api/skins';
import { lookOfPack, manifestOfLook, readLook, writeLook, type InspectedPack, type Look } from './skinModel';
import { readHostBlob, sendChunks, stageWallpaper } from './skinUpload';
import { refreshWallpaper } from './wallpaperLayer';
import { loadWallpaper, saveWallpaper } from './wallpaperStore';

/** Applies `inspected`, first keeping the look before it under `beforeName` for undo; answers the look applied. */
export async function applyPackWithUndo(inspected: InspectedPack, beforeName: string): Promise<Look> {
  const before = readLook(localStorage);
  const snapshotId = await skinUndoPrepare();
  let wallpaper: Blob | null = null;
  try {
    const current = before.wallpaper ? await loadWallpaper() : null;
    if (current) await sendChunks(current, (chunkBase64) => skinUndoAppend({ snapshotId, chunkBase64 }));
    if (inspected.wallpaper) wallpaper = await readHostBlob(inspected.wallpaper.path, inspected.wallpaper.mime);
  } catch (e: unknown) {
    await skinUndoAbort({ snapshotId }).catch(() => undefined);
    throw e;
  }
  await skinUndoCommit({ snapshotId, manifest: manifestOfLook(before, beforeName) });
  const next = lookOfPack(inspected);
  await saveWallpaper(wallpaper);
  writeLook(localStorage, next);
  applyAppearance(document.documentElement, localStorage, 'workbench', new Date());
  await refreshWallpaper();
  return next;
}

/**
 * Exports the look in use, named `name`, to a file the user picks; its wallpaper is staged first
 * and let go when no file is picked. Answers where it went and whether the host warned, null when
 * the user picked none.
 */
export async function exportLookInUse(name: string): Promise<{ path: string; warning: boolean } | null> {
  const current = readLook(localStorage);
  const stagingId = (await stageWallpaper(current)) || null;
  const destPath = await skinPickSave({ defaultName: 'my-look.vorrelskin' }).catch(async (e: unknown) => {
    if (stagingId) await skinStagingAbort({ stagingId }).catch(() => undefined);
    throw e;
  });
  if (!destPath) {
    if (stagingId) await skinStagingAbort({ stagingId });
    return null;
  }
  const manifest = manifestOfLook(current, name, window.innerWidth / window.innerHeight);
  const answer = await skinPackExport({ destPath, stagingId, manifest });
  return { path: destPath, warning: Boolean(answer.warning) };
}
