import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { findLiterals } from './literals';

// Every text a component shows comes from the catalogues (en.ts and locales/*.ts), so that a
// reader of another language never meets English. Two lists beside this file say what may stand:
// - literals_allowed.txt: "<file>: <text>" for texts no reader needs translated (a product or
//   program name, a command, a unit); an entry that no longer stands in its file fails, so the
//   list only shrinks.
// - literals_awaiting.txt: "<file> <count>" for files whose English texts are still being moved
//   into the catalogues; a file with more than its count fails, one with fewer must lower it.

const src = fileURLToPath(new URL('..', import.meta.url));
const here = fileURLToPath(new URL('.', import.meta.url));

function components(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return components(path);
    return /\.tsx$/.test(entry.name) && !/\.(test|fixture)\.tsx$/.test(entry.name) ? [path] : [];
  });
}

function listLines(name: string): string[] {
  return readFileSync(join(here, name), 'utf8')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'));
}

describe('findLiterals', () => {
  it.each([
    ['JSX text', '<p className="muted">No saved accounts yet.</p>', ['No saved accounts yet.']],
    ['a shown attribute', '<input placeholder="Search" data-testid="search-box" />', ['Search']],
    ['a quoted child and its branches', "<b>{busy ? 'Saving…' : ok && 'Saved'}{'Done'}</b>", ['Saving…', 'Saved', 'Done']],
    ['texts from the catalogues', "<p title={t('a.b')}>{t('a.c')}</p>", []],
    ['symbols and ids', '<button aria-label={t(\'x\')} data-testid="close-x" className="icon">× ▾ ·</button>', []],
    ['a condition and a call argument', "<p>{mode === 'dark' ? t('a') : null}{fn('plain text')}</p>", []],
  ])('%s', (_name, jsx, texts) => {
    expect(findLiterals(`const x = (${jsx});`).map((l) => l.text)).toEqual(texts);
  });
});

describe('the page shows only catalogue texts', () => {
  const found = new Map(components(src).map((path) => [relative(src, path), findLiterals(readFileSync(path, 'utf8'), path)]));
  const allowed = new Set(listLines('literals_allowed.txt'));
  const awaiting = new Map(
    listLines('literals_awaiting.txt').map((line) => {
      const [file, count] = line.split(/\s+/);
      return [file!, Number(count)];
    }),
  );

  it('has no literal text outside the lists', () => {
    const problems: string[] = [];
    for (const [file, literals] of found) {
      const open = literals.filter((l) => !allowed.has(`${file}: ${l.text}`));
      const limit = awaiting.get(file) ?? 0;
      if (open.length > limit) {
        const shown = open.map((l) => `  ${file}:${l.line}: ${l.text}`).join('\n');
        problems.push(`${file} shows ${open.length} texts that are not in the catalogues${limit ? ` (at most ${limit} awaiting)` : ''}:\n${shown}`);
      } else if (open.length < limit) {
        problems.push(`${file} now shows ${open.length} such texts: lower its count in literals_awaiting.txt to ${open.length}${open.length === 0 ? ' (remove the line)' : ''}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it('lists nothing that no longer stands', () => {
    const stale = [...allowed].filter((entry) => {
      const at = entry.indexOf(': ');
      return !(found.get(entry.slice(0, at)) ?? []).some((l) => l.text === entry.slice(at + 2));
    });
    const gone = [...awaiting.keys()].filter((file) => !found.has(file));
    expect([...stale, ...gone]).toEqual([]);
  });
});
