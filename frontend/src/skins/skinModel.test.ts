import { describe, expect, it } from 'vitest';
import { base64Chunks, chunkBytes, lookOfPack, manifestOfLook, readFocus, readLook, writeLook, type InspectedPack } from './skinModel';

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}

const pack: InspectedPack = {
  id: 'x', sourceId: null, name: 'Ocean', description: '', author: '', createdAt: 0, skin: 'ocean', requestedSkin: 'ocean', scrim: 40, themePreference: null,
  composerOpacity: 90, uiOpacity: 80, textColor: '#336699', fontShadow: true, previewPath: null, warnings: [], source: 'file',
  wallpaper: { path: '/p/assets/wallpaper.png', kind: 'image', mime: 'image/png', name: 'w.png', bytes: 10, focus: { cx: 'left', zoom: 9 } },
};

describe('the stored look', () => {
  it('round-trips a pack through the keys the boot script reads', () => {
    const s = memory();
    writeLook(s, lookOfPack(pack));
    expect(s.m.get('vorrel-app.skin')).toBe('ocean');
    expect(s.m.get('vorrel-app.wallpaper-scrim')).toBe('0.4');
    expect(s.m.get('vorrel-app.text-color')).toBe('#336699');
    expect(s.m.get('vorrel-app.font-shadow')).toBe('1');
    const back = readLook(s);
    expect(back).toMatchObject({ skin: 'ocean', scrim: 40, composerOpacity: 90, uiOpacity: 80, textColor: '#336699', fontShadow: true });
    expect(back.wallpaper?.focus).toEqual({ cx: 0.5, cy: 0.5, zoom: 5 });
  });

  it('reads strange stored values as the defaults and writes a manifest the host accepts', () => {
    const s = memory();
    s.setItem('vorrel-app.skin', '"><script>');
    s.setItem('vorrel-app.text-color', 'red; background: url(x)');
    s.setItem('vorrel-app.wallpaper', '{broken');
    const look = readLook(s);
    expect(look).toMatchObject({ skin: 'default', textColor: null, wallpaper: null, scrim: 100 });
    const m = manifestOfLook(lookOfPack(pack), 'Mine', 16 / 9);
    expect(m).toMatchObject({ schemaVersion: 1, name: 'Mine', textColor: '#336699', wallpaper: { file: 'assets/wallpaper.png', kind: 'image', mime: 'image/png', viewAspect: 16 / 9 } });
    expect(manifestOfLook(look, 'Plain').wallpaper).toBeNull();
    expect(readFocus({ cx: Number.NaN, cy: 2, zoom: '3' })).toEqual({ cx: 0.5, cy: 1, zoom: 1 });
  });
});

describe('chunks', () => {
  it('splits into pieces that each decode alone and reads host binary answers', () => {
    const bytes = Uint8Array.from({ length: 1000 }, (_, i) => i % 251);
    const chunks = base64Chunks(bytes, 300);
    expect(chunks).toHaveLength(4);
    const joined = chunks.flatMap((c) => Array.from(atob(c), (ch) => ch.charCodeAt(0)));
    expect(joined).toEqual(Array.from(bytes));
    expect(Array.from(chunkBytes({ bytes: [1, 2, 3], subtype: null }))).toEqual([1, 2, 3]);
    expect(() => chunkBytes('nope')).toThrow();
  });
});
