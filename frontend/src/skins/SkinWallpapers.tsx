import { useEffect, useState } from 'react';
import { applyAppearance } from '../appearance/prefs';
import { mediaUrl } from '../files/mediaApi';
import { useT } from '../i18n/react';
import { readFocus, readLook, writeLook } from './skinModel';
import { readHostBlob } from './skinUpload';
import { refreshWallpaper } from './wallpaperLayer';
import { saveWallpaper } from './wallpaperStore';
import { WallpaperSources } from './WallpaperSources';
import { wallpaperLibraryDelete, wallpaperLibraryList } from '../api/skins';
import type { WallpaperFetched, WallpaperLibraryItem } from '../host/contract';

const MIME: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  mp4: 'video/mp4',
  webm: 'video/webm',
};

interface Props {
  busy: boolean;
  run: (work: () => Promise<void>) => Promise<void>;
  setStatus: (text: string) => void;
}

/** The wallpapers block: the library's files, each usable as the wallpaper or deleted. */
export function SkinWallpapers({ busy, run, setStatus }: Props) {
  const t = useT();
  const [items, setItems] = useState<WallpaperLibraryItem[]>([]);
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    let live = true;
    wallpaperLibraryList({}).then(
      (list) => live && setItems(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [generation]);

  const apply = async (path: string, name: string, kind: 'image' | 'video', mime: string) => {
    const blob = await readHostBlob(path, mime);
    await saveWallpaper(blob);
    const look = readLook(localStorage);
    writeLook(localStorage, {
      ...look,
      wallpaper: { name, kind, mime, bytes: blob.size, focus: readFocus(null) },
    });
    applyAppearance(document.documentElement, localStorage, 'workbench', new Date());
    await refreshWallpaper();
    setStatus(t('skinLibrary.wallpapers.used', { name }));
  };

  const use = (item: WallpaperLibraryItem) =>
    run(async () => {
      const ext = item.name.split('.').pop()?.toLowerCase() ?? '';
      await apply(item.path, item.name, item.kind, MIME[ext] ?? 'application/octet-stream');
    });

  const applyMedia = async (media: WallpaperFetched) => {
    await apply(media.path, media.name, media.mime.startsWith('video/') ? 'video' : 'image', media.mime);
    setGeneration((g) => g + 1);
  };

  const remove = (item: WallpaperLibraryItem) =>
    run(async () => {
      await wallpaperLibraryDelete({ path: item.path });
      setGeneration((g) => g + 1);
    });

  return (
    <section className="skin-wallpapers" data-testid="skin-wallpapers">
      <h4>{t('skinLibrary.wallpapers.title')}</h4>
      <WallpaperSources busy={busy} applyMedia={applyMedia} />
      <div className="row">
        <button type="button" data-testid="skin-wallpaper-library-refresh" disabled={busy} onClick={() => setGeneration((g) => g + 1)}>
          {t('skinLibrary.catalogs.refresh')}
        </button>
      </div>
      {items.length === 0 && <p className="muted small">{t('skinLibrary.wallpapers.empty')}</p>}
      <ul className="skin-preset-list">
        {items.map((item) => (
          <li key={item.path} className="skin-preset-row" data-testid="skin-wallpaper-item">
            {item.kind === 'image' ? (
              <img className="skin-preset-thumb" src={mediaUrl(item.path)} alt={item.name} />
            ) : (
              <span className="skin-preset-thumb" aria-hidden="true" />
            )}
            <span data-testid="skin-wallpaper-name">{item.name}</span>
            <button type="button" data-testid="skin-wallpaper-use" disabled={busy} onClick={() => void use(item)}>
              {t('skinLibrary.wallpapers.use')}
            </button>
            <button type="button" data-testid="skin-wallpaper-delete" disabled={busy} onClick={() => void remove(item)}>
              {t('skinLibrary.presets.delete')}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
