import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { componentOf } from './licences';

const root = new URL('../../', import.meta.url);
const manifest = JSON.parse(readFileSync(new URL('package.json', root), 'utf8')) as { dependencies: Record<string, string> };

describe('the About page licences', () => {
  it('name every package the page ships, with the licence the package declares', () => {
    const wrong: string[] = [];
    for (const name of Object.keys(manifest.dependencies)) {
      const declared = (JSON.parse(readFileSync(new URL(`node_modules/${name}/package.json`, root), 'utf8')) as { license?: string }).license;
      const listed = componentOf(name);
      if (!listed) wrong.push(`${name}: not listed`);
      else if (listed.licence !== declared) wrong.push(`${name}: listed ${listed.licence}, declares ${declared}`);
    }
    expect(wrong).toEqual([]);
  });
});
