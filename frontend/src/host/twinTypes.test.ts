import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// The host's records reach the page through contract.ts, generated from the host's catalogue. A
// page module that declares a shape under a record's name is either a copy that drifts from the
// host (a twin) or another thing under the same name, which a reader takes for the record: both
// are refused. A module that keeps a record under its own name does so as an alias
// (`export type Project = …` from the contract, or `export type { Project } from …`).

const src = fileURLToPath(new URL('..', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.(test|check)\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The names a text declares with a shape of its own: an interface, or a type written as an object. */
function shapedNames(text: string): string[] {
  return [...text.matchAll(/^(?:export )?(?:interface ([A-Za-z0-9_]+)\b|type ([A-Za-z0-9_]+)(?:<[^=]*>)?\s*=\s*\{)/gm)].map((m) => m[1] ?? m[2] ?? '');
}

describe("the page's types of the host's records", () => {
  const contractPath = join(src, 'host', 'contract.ts');
  const records = new Set(shapedNames(readFileSync(contractPath, 'utf8')));

  it('reads the contract and the forms a twin takes', () => {
    expect(records.has('SessionRow')).toBe(true);
    expect(shapedNames('export interface A {\ninterface B extends C {\ntype D = { x: 1 };\nexport type E<T> = {\ntype F = G;\n')).toEqual(['A', 'B', 'D', 'E']);
  });

  it('declares no shape under the name of a record the contract declares', () => {
    const twins = sources(src)
      .filter((path) => path !== contractPath)
      .flatMap((path) => shapedNames(readFileSync(path, 'utf8')).filter((name) => records.has(name)).map((name) => `${relative(src, path)}: ${name}`));
    expect(twins).toEqual([]);
  });
});
