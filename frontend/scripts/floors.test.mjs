import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { RuleTester } from 'eslint';
import tseslint from 'typescript-eslint';
import { describe, expect, it } from 'vitest';
import { FLOORS, directionRule, floorOf, importLoops, importsOf, pageFiles, readAwaiting } from './floors.mjs';

const src = fileURLToPath(new URL('../src', import.meta.url));
const awaiting = readAwaiting(fileURLToPath(new URL('./floors_awaiting.txt', import.meta.url)));

describe('floorOf', () => {
  it.each([
    ['i18n/en.ts', 'base'],
    ['i18n/locales/de.ts', 'base'],
    ['i18n/react.tsx', 'shared'],
    ['ui/Confirm.tsx', 'shared'],
    ['BootGate.test.ts', 'features'],
    ['settings/LanguageSetting.tsx', 'features'],
    ['workbench/App.tsx', 'workbench'],
    ['main.tsx', 'entry'],
    ['mainly.ts', undefined],
    ['newfolder/x.ts', undefined],
  ])('%s stands on %s', (path, floor) => {
    expect(FLOORS[floorOf(path)]?.name).toBe(floor);
  });
});

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;
const tester = new RuleTester({ languageOptions: { parser: tseslint.parser } });
const inUi = join(src, 'ui/Confirm.tsx');
const options = (listed = []) => [{ src, awaiting: listed }];

tester.run('floors/direction', directionRule, {
  valid: [
    { name: 'down a floor, the own floor, a package', filename: inUi, options: options(), code: "import { fsListDir } from '../api/files';\nimport { useT } from '../i18n/react';\nimport { useState } from 'react';" },
    { name: 'up, as listed', filename: inUi, options: options(['ui/Confirm.tsx -> workbench/App.tsx']), code: "import { App } from '../workbench/App';" },
    { name: 'outside src/', filename: fileURLToPath(new URL('./csp.mjs', import.meta.url)), options: options(), code: "import '../src/workbench/App';" },
  ],
  invalid: [
    { name: 'an import up', filename: inUi, options: options(), code: "import { App } from '../workbench/App';", errors: [{ messageId: 'up' }] },
    { name: 'a re-export and a lazy import up', filename: inUi, options: options(), code: "export * from '../workbench/App';\nconst p = () => import('../settings/AboutPage');", errors: [{ messageId: 'up' }, { messageId: 'up' }] },
    { name: 'a listed import that is gone', filename: inUi, options: options(['ui/Confirm.tsx -> workbench/App.tsx']), code: "import { useT } from '../i18n/react';", errors: [{ messageId: 'stale' }] },
    { name: 'a folder without a floor', filename: join(src, 'newfolder/x.ts'), options: options(), code: "import '../api/files';", errors: [{ messageId: 'noFloor' }] },
  ],
});

describe('the page', () => {
  const files = pageFiles(src);
  const graph = new Map(files.map((file) => [file, importsOf(src, file)]));
  const listed = new Set(awaiting);

  it('has no import loop but those the list holds', () => {
    const open = new Map([...graph].map(([file, to]) => [file, to.filter((t) => !listed.has(`${file} -> ${t}`))]));
    expect(importLoops(open)).toEqual([]);
  });

  it('lists only imports that stand and that go up or close a loop', () => {
    const loops = importLoops(graph).map((group) => new Set(group));
    const stale = awaiting.filter((entry) => {
      const [from, to] = entry.split(' -> ');
      if (!existsSync(join(src, from)) || !graph.get(from)?.includes(to)) return true;
      return floorOf(to) <= floorOf(from) && !loops.some((group) => group.has(from) && group.has(to));
    });
    expect(stale).toEqual([]);
  });
});
