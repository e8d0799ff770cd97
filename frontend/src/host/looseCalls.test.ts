import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Every host call takes the typed form of `invoke`: the arguments checked against the host's
// records and the answer looked up by command. The files listed in loose_calls_awaiting.txt still
// make loose calls (`invoke<T>(…)`); the list only shrinks, and so does the set of commands the
// loose form still accepts (AwaitingLooseCommand in index.ts).

const frontend = fileURLToPath(new URL('../..', import.meta.url));
const src = join(frontend, 'src');
const here = fileURLToPath(new URL('.', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|check|fixture)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The loose calls of a file: `invoke<…>(`, leaving out the declarations of `invoke` itself. */
function looseCalls(text: string): number {
  return [...text.matchAll(/(?<!function\s+)\binvoke\s*</g)].length;
}

/** The literal commands the file calls in the loose form. */
function looseCommands(text: string): string[] {
  return [...text.matchAll(/(?<!function\s+)\binvoke\s*<[^()]*>\(\s*'([^']+)'/g)].map((m) => m[1] ?? '');
}

describe('looseCalls', () => {
  it.each([
    ["invoke<Foo>('a', {})", 1],
    ["invoke<{ a: Array<string> }>('a')", 1],
    ["invoke<T, string>(command, args)", 1],
    ["invoke('a', {})", 0],
    ['export function invoke<C extends HostCommandName>(command: C): Promise<unknown>;', 0],
    ['invokeLater<Foo>()', 0],
  ])('%s counts %i', (text, count) => expect(looseCalls(text)).toBe(count));
});

describe('the page calls the host in the typed form', () => {
  const files = sources(src);
  const found = new Map(files.map((path) => [relative(frontend, path), readFileSync(path, 'utf8')]));
  const awaiting = new Map(
    readFileSync(join(here, 'loose_calls_awaiting.txt'), 'utf8')
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line !== '' && !line.startsWith('#'))
      .map((line) => {
        const [file, count] = line.split(/\s+/);
        return [file ?? '', Number(count)] as const;
      }),
  );

  it('makes no loose call beyond the awaiting counts', () => {
    const problems: string[] = [];
    for (const [file, text] of found) {
      if (file === 'src/host/index.ts') continue;
      const open = looseCalls(text);
      const limit = awaiting.get(file) ?? 0;
      if (open > limit) problems.push(`${file} makes ${open} loose host calls${limit ? ` (at most ${limit} awaiting)` : ''}`);
      else if (open < limit)
        problems.push(`${file} now makes ${open} loose host calls: lower its count in loose_calls_awaiting.txt to ${open}${open === 0 ? ' (remove the line)' : ''}`);
    }
    expect(problems).toEqual([]);
  });

  it('lists no file that is gone', () => {
    expect([...awaiting.keys()].filter((file) => !found.has(file))).toEqual([]);
  });

  it('lets the loose form take only commands some loose call still names', () => {
    const index = found.get('src/host/index.ts') ?? '';
    const union = /type AwaitingLooseCommand =([^;]*);/.exec(index)?.[1] ?? '';
    const accepted = [...union.matchAll(/'([^']+)'/g)].map((m) => m[1]);
    expect(accepted.length).toBeGreaterThan(0);
    const named = new Set([...found.values()].flatMap(looseCommands));
    expect(accepted.filter((command) => !named.has(command ?? ''))).toEqual([]);
  });
});
