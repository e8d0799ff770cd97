/** The look as the stored keys hold it, and its translation to and from a skin manifest. */

import type { SkinPackInspect } from '../host/contract';

export const SKINS = ['default', 'rose', 'mist', 'ocean', 'ember', 'gothic'] as const;

export const KEYS = {
  skin: 'vorrel-app.skin',
  scrim: 'vorrel-app.wallpaper-scrim',
  composerOpacity: 'vorrel-app.composer-opacity',
  uiOpacity: 'vorrel-app.ui-opacity',
  textColor: 'vorrel-app.text-color',
  fontShadow: 'vorrel-app.font-shadow',
  wallpaper: 'vorrel-app.wallpaper',
} as const;

export interface WallpaperMeta {
  name: string;
  kind: string;
  mime: string;
  bytes: number;
  width?: number;
  height?: number;
  focus?: { cx: number; cy: number; zoom: number };
}

/** A pack as the host read it. */
export type InspectedPack = SkinPackInspect;

export interface Look {
  skin: string;
  scrim: number;
  composerOpacity: number;
  uiOpacity: number;
  textColor: string | null;
  fontShadow: boolean;
  wallpaper: WallpaperMeta | null;
}

interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function fraction(raw: string | null): number {
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 1;
}

/** A focus of numbers only: anything else is the centre without zoom. */
export function readFocus(value: unknown): { cx: number; cy: number; zoom: number } {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const num = (x: unknown, fallback: number, lo: number, hi: number) =>
    typeof x === 'number' && Number.isFinite(x) ? Math.min(hi, Math.max(lo, x)) : fallback;
  return { cx: num(v.cx, 0.5, 0, 1), cy: num(v.cy, 0.5, 0, 1), zoom: num(v.zoom, 1, 1, 5) };
}

export function readWallpaperMeta(raw: string | null): WallpaperMeta | null {
  if (!raw || raw === 'null') return null;
  try {
    const v = JSON.parse(raw) as Partial<WallpaperMeta> | null;
    if (!v || typeof v.mime !== 'string' || typeof v.kind !== 'string') return null;
    return {
      name: typeof v.name === 'string' ? v.name : 'wallpaper',
      kind: v.kind,
      mime: v.mime,
      bytes: typeof v.bytes === 'number' ? v.bytes : 0,
      ...(typeof v.width === 'number' ? { width: v.width } : {}),
      ...(typeof v.height === 'number' ? { height: v.height } : {}),
      focus: readFocus(v.focus),
    };
  } catch {
    return null;
  }
}

export function readLook(store: Pick<Store, 'getItem'>): Look {
  const skin = store.getItem(KEYS.skin);
  const color = store.getItem(KEYS.textColor);
  const shadow = store.getItem(KEYS.fontShadow);
  return {
    skin: skin && (SKINS as readonly string[]).includes(skin) ? skin : 'default',
    scrim: Math.round(fraction(store.getItem(KEYS.scrim)) * 100),
    composerOpacity: Math.round(fraction(store.getItem(KEYS.composerOpacity)) * 100),
    uiOpacity: Math.round(fraction(store.getItem(KEYS.uiOpacity)) * 100),
    textColor: color && /^#[0-9a-f]{6}$/i.test(color) ? color.toLowerCase() : null,
    fontShadow: shadow === '1' || shadow === 'true',
    wallpaper: readWallpaperMeta(store.getItem(KEYS.wallpaper)),
  };
}

export function lookOfPack(pack: InspectedPack): Look {
  const w = pack.wallpaper;
  return {
    skin: pack.skin,
    scrim: pack.scrim,
    composerOpacity: pack.composerOpacity,
    uiOpacity: pack.uiOpacity,
    textColor: pack.textColor,
    fontShadow: pack.fontShadow,
    wallpaper: w
      ? {
          name: w.name,
          kind: w.kind,
          mime: w.mime,
          bytes: w.bytes,
          ...(typeof w.width === 'number' ? { width: w.width } : {}),
          ...(typeof w.height === 'number' ? { height: w.height } : {}),
          focus: readFocus(w.focus),
        }
      : null,
  };
}

export function writeLook(store: Store, look: Look): void {
  store.setItem(KEYS.skin, look.skin);
  store.setItem(KEYS.scrim, String(look.scrim / 100));
  store.setItem(KEYS.composerOpacity, String(look.composerOpacity / 100));
  store.setItem(KEYS.uiOpacity, String(look.uiOpacity / 100));
  if (look.textColor) store.setItem(KEYS.textColor, look.textColor);
  else store.removeItem(KEYS.textColor);
  store.setItem(KEYS.fontShadow, look.fontShadow ? '1' : '0');
  store.setItem(KEYS.wallpaper, look.wallpaper ? JSON.stringify(look.wallpaper) : 'null');
}

const EXT_OF_MIME: Record<string, string> = {
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
};

/** The manifest of a look; `viewAspect` tells the bake which part of the wallpaper shows. */
export function manifestOfLook(look: Look, name: string, viewAspect?: number): Record<string, unknown> {
  const w = look.wallpaper;
  const ext = w ? EXT_OF_MIME[w.mime] : undefined;
  return {
    schemaVersion: 1,
    name,
    skin: look.skin,
    scrim: look.scrim,
    composerOpacity: look.composerOpacity,
    uiOpacity: look.uiOpacity,
    ...(look.textColor ? { textColor: look.textColor } : {}),
    fontShadow: look.fontShadow,
    wallpaper:
      w && ext
        ? {
            file: `assets/wallpaper.${ext}`,
            kind: w.kind,
            mime: w.mime,
            name: w.name,
            focus: w.focus ?? readFocus(null),
            ...(viewAspect && Number.isFinite(viewAspect) && viewAspect > 0 ? { viewAspect } : {}),
          }
        : null,
  };
}

/** Base64 of `bytes`, in pieces of at most `size` bytes each (every piece decodes alone). */
export function base64Chunks(bytes: Uint8Array, size = 512 * 1024): string[] {
  const out: string[] = [];
  for (let start = 0; start < bytes.length; start += size) {
    const part = bytes.subarray(start, Math.min(bytes.length, start + size));
    let text = '';
    for (let i = 0; i < part.length; i += 0x8000) text += String.fromCharCode(...part.subarray(i, i + 0x8000));
    out.push(btoa(text));
  }
  return out;
}

/** The bytes of a chunk answer: a host binary value as JSON, an array buffer or a typed array. */
export function chunkBytes(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  const bytes = (answer as { bytes?: unknown } | null)?.bytes;
  if (Array.isArray(bytes)) return Uint8Array.from(bytes as number[]);
  throw new Error('unexpected chunk answer');
}
