import { useCallback, useEffect, useState } from 'react';
import { mediaVideoPoster } from '../api/media';
import { skinCatalogDownload, skinImportTakePending, skinPackFetchUrl, skinPackInspect } from '../api/skins';
import { mediaUrl } from '../files/mediaApi';
import { listen } from '../host';
import type { InspectedPack } from './skinModel';

/**
 * The pack being looked at before it is applied, with its preview and, for a video wallpaper, its
 * poster frame; an import parked by the host (a link, a file, a catalogue pack) is taken as soon
 * as the panel shows and whenever the host parks another. `run` runs each take as the panel's work.
 */
export function useInspectedPack(run: (work: () => Promise<void>) => Promise<void>) {
  const [pack, setPack] = useState<InspectedPack | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [posterUrl, setPosterUrl] = useState<string | null>(null);

  const show = useCallback(async (inspected: InspectedPack) => {
    setPack(inspected);
    setPreviewUrl(inspected.previewPath ? mediaUrl(inspected.previewPath) : null);
    setPosterUrl(null);
    // A video wallpaper is previewed by its poster frame (made once, then cached by the host).
    if (inspected.wallpaper?.kind === 'video') {
      try {
        setPosterUrl(mediaUrl((await mediaVideoPoster(inspected.wallpaper.path)).posterPath));
      } catch {
        setPosterUrl(null);
      }
    }
  }, []);
  const clear = useCallback(() => {
    setPack(null);
    setPreviewUrl(null);
    setPosterUrl(null);
  }, []);

  const inspectFile = useCallback(async (path: string) => show(await skinPackInspect({ path })), [show]);
  const fetchLink = useCallback(async (href: string) => show(await skinPackFetchUrl({ href })), [show]);

  const takePending = useCallback(
    () =>
      run(async () => {
        const waiting = await skinImportTakePending();
        if (!waiting) return;
        if (waiting.kind === 'url' && waiting.href) await fetchLink(waiting.href);
        else if (waiting.kind === 'file' && waiting.path) await inspectFile(waiting.path);
        else if (waiting.kind === 'official' && waiting.id) await show(await skinCatalogDownload({ sourceId: 'official', packId: waiting.id }));
      }),
    [run, fetchLink, inspectFile, show],
  );
  useEffect(() => {
    // An import parked before this page opened is taken as soon as it shows.
    const first = window.setTimeout(() => void takePending(), 0);
    const stop = listen('skin://import-pending', () => void takePending());
    return () => {
      window.clearTimeout(first);
      stop();
    };
  }, [takePending]);

  return { pack, previewUrl, posterUrl, show, clear, inspectFile, fetchLink };
}
