import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { SKINS } from './skinModel';

// The palettes as the style sheet sets them: each skin in the dark and the light theme must keep
// body text, quiet text, links and the words on filled buttons readable (WCAG AA: 4.5:1).
const css = readFileSync(new URL('../styles.css', import.meta.url), 'utf8');

function rule(selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  if (at < 0) return {};
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  const vars: Record<string, string> = {};
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) vars[m[1]!] = m[2]!.trim();
  return vars;
}

type Rgba = [number, number, number, number];

function colour(value: string | undefined): Rgba {
  if (value === undefined) throw new Error('no such colour');
  // a variable with a fallback is the fallback: the user has chosen no text colour
  const plain = /^var\(--[\w-]+,\s*(.+)\)$/.exec(value)?.[1] ?? value;
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(plain)?.[1];
  if (hex) {
    const full = hex.length === 3 ? [...hex].map((c) => c + c).join('') : hex;
    return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)).concat(1) as Rgba;
  }
  const rgba = /^rgba?\(([^)]+)\)$/.exec(plain)?.[1];
  if (rgba) {
    const [r = '', g = '', b = '', a = '1'] = rgba.split(',').map((s) => s.trim());
    return [Number(r), Number(g), Number(b), Number(a)];
  }
  throw new Error(`not a colour: ${value}`);
}

function over(fg: Rgba, bg: Rgba): Rgba {
  const a = fg[3];
  return [0, 1, 2].map((i) => fg[i]! * a + bg[i]! * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function ratio(fg: Rgba, bg: Rgba): number {
  const [a, b] = [luminance(over(fg, bg)), luminance(bg)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function palette(skin: string, theme: 'dark' | 'light'): Record<string, string> {
  const skinRule = skin === 'default' ? {} : rule(`html[data-skin='${skin}']`);
  return {
    ...rule(':root'),
    ...(theme === 'light' ? rule("html[data-theme='light']") : {}),
    ...skinRule,
    ...(theme === 'light' && skin !== 'default' ? rule(`html[data-theme='light'][data-skin='${skin}']`) : {}),
  };
}

const cases = SKINS.flatMap((skin) => (['dark', 'light'] as const).map((theme) => [skin, theme] as const));

describe('built-in skin palettes', () => {
  it.each(cases)('%s in the %s theme keeps text readable', (skin, theme) => {
    const p = palette(skin, theme);
    const low: string[] = [];
    for (const surface of ['--bg', '--panel', '--panel-2']) {
      const bg = colour(p[surface]);
      for (const text of ['--text', '--muted', '--accent']) {
        const r = ratio(colour(p[text]), bg);
        if (r < 4.5) low.push(`${text} on ${surface}: ${r.toFixed(2)}`);
      }
    }
    const onButton = ratio(colour('#fff'), colour(p['--accent-strong']));
    if (onButton < 4.5) low.push(`white on --accent-strong: ${onButton.toFixed(2)}`);
    expect(low).toEqual([]);
  });
});
