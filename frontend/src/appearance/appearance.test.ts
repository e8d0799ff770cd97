import { describe, expect, it } from 'vitest';
import { adoptHostTheme, applyAppearance, scheduledTheme } from './prefs';
import { nextZoom, zoomActionOf } from './zoom';

const at = (h: number, m = 0) => new Date(2026, 0, 1, h, m);
const day = { enabled: true, lightStart: '07:00', darkStart: '19:30' };
const night = { enabled: true, lightStart: '22:00', darkStart: '06:00' };

describe('scheduledTheme', () => {
  it.each([
    ['dark', day, at(12), 'dark'],
    ['light', null, at(3), 'light'],
    ['system', null, at(12), null],
    ['system', { ...day, enabled: false }, at(12), null],
    ['system', day, at(6, 59), 'dark'],
    ['system', day, at(7, 0), 'light'],
    ['system', day, at(19, 29), 'light'],
    ['system', day, at(19, 30), 'dark'],
    ['system', night, at(23), 'light'],
    ['system', night, at(5, 59), 'light'],
    ['system', night, at(12), 'dark'],
  ] as const)('%s with %o at %s -> %s', (pref, schedule, now, expected) => {
    expect(scheduledTheme(pref, schedule, now)).toBe(expected);
  });
});

function fakeRoot() {
  const attrs: Record<string, string> = {};
  const vars: Record<string, string> = {};
  return {
    attrs,
    vars,
    setAttribute: (n: string, v: string) => void (attrs[n] = v),
    removeAttribute: (n: string) => void delete attrs[n],
    style: { setProperty: (n: string, v: string) => void (vars[n] = v), removeProperty: (n: string) => void delete vars[n] },
  };
}

const storeOf = (data: Record<string, string>) => ({ getItem: (k: string) => data[k] ?? null });

describe('applyAppearance', () => {
  it('applies stored values, falling back blur to the scrim and refusing unsafe values', () => {
    const root = fakeRoot();
    applyAppearance(
      root,
      storeOf({
        'vorrel-app.theme': 'light',
        'vorrel-app.wallpaper-scrim': '0.4',
        'vorrel.chatFontScale': '9',
        'vorrel.uiFontFamily': 'Inter"; x: y',
        'vorrel-app.skin': 'aurora',
        'vorrel-app.text-color': 'red; background: url(x)',
      }),
      'workbench',
      at(12),
    );
    expect(root.attrs['data-theme']).toBe('light');
    expect(root.attrs['data-skin']).toBe('aurora');
    expect(root.vars['--wallpaper-blur']).toBe('0.4');
    expect(root.vars['--chat-font-scale']).toBe('3');
    expect(root.vars['--ui-font-family']).toBeUndefined();
    expect(root.vars['--text-color']).toBeUndefined();
  });

  it('reads an unknown theme as system and leaves the boot theme alone', () => {
    const root = fakeRoot();
    applyAppearance(root, storeOf({ 'vorrel-app.theme': 'purple' }), 'pet', at(12));
    expect(root.attrs['data-theme']).toBeUndefined();
    expect(root.attrs['data-wallpaper']).toBeUndefined();
  });
});

describe('zoom', () => {
  it('stays between 0.2 and 10 whatever the number of presses', () => {
    let z = 1;
    for (let i = 0; i < 100; i++) z = nextZoom(z, 'out');
    expect(z).toBe(0.2);
    for (let i = 0; i < 100; i++) z = nextZoom(z, 'in');
    expect(z).toBe(10);
    expect(nextZoom(1, 'in')).toBe(1.2);
    expect(nextZoom(3.7, 'reset')).toBe(1);
  });

  it.each([
    [{ key: '-', metaKey: true, ctrlKey: false, altKey: false }, 'out'],
    [{ key: '+', metaKey: false, ctrlKey: true, altKey: false }, 'in'],
    [{ key: 'x', code: 'NumpadAdd', metaKey: false, ctrlKey: true, altKey: false }, 'in'],
    [{ key: '0', metaKey: true, ctrlKey: false, altKey: false }, 'reset'],
    [{ key: '=', metaKey: true, ctrlKey: false, altKey: true }, null],
    [{ key: '=', metaKey: false, ctrlKey: false, altKey: false }, null],
  ])('%o -> %s', (e, action) => {
    expect(zoomActionOf(e)).toBe(action);
  });
});

describe('adoptHostTheme', () => {
  const root = () => {
    const attributes: Record<string, string> = {};
    return { attributes, setAttribute: (n: string, v: string) => (attributes[n] = v), removeAttribute: () => undefined, style: { setProperty: () => undefined, removeProperty: () => undefined } };
  };
  const store = (theme?: string) => {
    const items = new Map<string, string>(theme ? [['vorrel-app.theme', theme]] : []);
    return { items, getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  };
  it.each([
    // a new page takes the host's choice and keeps it
    [undefined, ' Dark ', 'dark', 'dark'],
    [undefined, 'light', 'light', 'light'],
    // "system" and unknown words leave the page to follow the system
    [undefined, 'system', undefined, null],
    [undefined, 42, undefined, null],
    // the page's own choice wins
    ['light', 'dark', undefined, 'light'],
  ])('stored %j, host %j', async (kept, host, painted, after) => {
    const r = root();
    const s = store(kept);
    await adoptHostTheme(r, s, async () => host);
    expect(r.attributes['data-theme']).toBe(painted);
    expect(s.getItem('vorrel-app.theme')).toBe(after);
  });
});
