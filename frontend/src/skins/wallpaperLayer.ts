/** Draws the stored wallpaper behind the workbench, framed by its focus and zoom, under its scrim. */
import { KEYS, readWallpaperMeta } from './skinModel';
import { loadWallpaper } from './wallpaperStore';

const ID = 'skin-wallpaper';
let url: string | null = null;

export async function refreshWallpaper(): Promise<void> {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  if (root.hasAttribute('data-pet-shell')) return;
  const meta = readWallpaperMeta(localStorage.getItem(KEYS.wallpaper));
  let layer = document.getElementById(ID);
  const blob = meta ? await loadWallpaper().catch(() => null) : null;
  root.setAttribute('data-wallpaper', blob ? '1' : '0');
  if (url) URL.revokeObjectURL(url);
  url = null;
  if (!blob || !meta) {
    layer?.remove();
    return;
  }
  if (!layer) {
    layer = document.createElement('div');
    layer.id = ID;
    layer.setAttribute('aria-hidden', 'true');
    layer.setAttribute('data-testid', 'skin-wallpaper');
    document.body.prepend(layer);
  }
  url = URL.createObjectURL(blob);
  const focus = meta.focus ?? { cx: 0.5, cy: 0.5, zoom: 1 };
  layer.replaceChildren();
  const media = document.createElement(meta.kind === 'video' ? 'video' : 'img');
  media.className = 'skin-wallpaper-media';
  media.setAttribute('src', url);
  if (media instanceof HTMLVideoElement) {
    media.muted = true;
    media.loop = true;
    media.autoplay = true;
  }
  media.style.objectPosition = `${focus.cx * 100}% ${focus.cy * 100}%`;
  media.style.transformOrigin = `${focus.cx * 100}% ${focus.cy * 100}%`;
  media.style.transform = `scale(${focus.zoom})`;
  const scrim = document.createElement('div');
  scrim.className = 'skin-wallpaper-scrim';
  layer.append(media, scrim);
}
