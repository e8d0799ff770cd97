import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Every host call takes the typed form of `invoke`: the arguments checked against the host's
// records and the answer looked up by command. No caller names its own view of the answer
// (`invoke<T>(…)`): a command without a declared answer gets one in the host's catalogue. A
// wrapper over a set of commands takes each call as its command's own pair (`HostCall`), never a
// name beside a record of any keys.

const frontend = fileURLToPath(new URL('../..', import.meta.url));
const src = join(frontend, 'src');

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

/**
 * The parameter lists of a file that take a command beside a loose record of arguments
 * (`(command: C, args: Record<string, unknown>)`), and the name of the old unchecked helper.
 */
function looseWrappers(text: string): string[] {
  const lists = [...text.matchAll(/\(([^()]*\bcommand\b[^()]*)\)/g)].map((m) => m[1] ?? '').filter((list) => /Record<string, unknown>/.test(list));
  return [...lists, ...[...text.matchAll(/\binvokePicked\b/g)].map((m) => m[0])];
}

/** The transport itself, which hands shell operations and mirror methods on by any name. */
const transport = new Set(['src/host/index.ts', 'src/host/mirror.ts']);
/** Loose still, through a replaceable call function: to be moved onto the typed form. */
const stillLoose = new Set<string>([]);

/** The host calls of a file that go straight to `invoke` (a call, or `invoke` taken from the host), leaving out its declarations. */
function directCalls(text: string): number {
  const calls = [...text.matchAll(/(?<!function\s+)(?<![\w.])invoke\s*\(/g)].length;
  const taken = [...text.matchAll(/import\s*\{([^}]*)\}\s*from\s*['"][./]*host(?:\/index)?['"]/g)].filter((m) => /(?:^|[\s,{])invoke(?:\s+as\s+\w+)?\s*(?:,|$)/.test(m[1] ?? '')).length;
  return calls + taken;
}

/** The commands a file names in `invoke('…')` calls, one entry per call. */
function invokedCommands(text: string): string[] {
  return [...text.matchAll(/(?<![\w.])invoke\s*\(\s*(['"`])([^'"`]+)\1/g)].map((m) => m[2] ?? '');
}

/** Where the page may reach the host: the wrappers, one per command, and the transport under them. */
const hostReach = /^src\/(api|host)\//;
/** Feature modules that still call the host themselves, to be moved into api/: this list only shrinks. */
const stillDirect = new Set<string>([]);

describe('directCalls', () => {
  it.each([
    ["invoke('a', {})", 1],
    ['invoke (command, ...args)', 1],
    ["import { invoke } from '../host';", 1],
    ["import { hostServes, invoke, type InvokeRest } from '../../host';", 1],
    ["import { invoke as call } from '../host/index';", 1],
    ["import { type InvokeRest } from '../host';", 0],
    ["import { invoke } from './gitApi';", 0],
    ['export async function invoke(command: string) {', 0],
    ["mirror.invoke('a')", 0],
    ['invokeLater()', 0],
  ])('%s counts %i', (text, count) => expect(directCalls(text)).toBe(count));
});

describe('invokedCommands', () => {
  it.each([
    ["invoke('a', {}); invoke(\n  'b')", ['a', 'b']],
    ['invoke("plugin:window|close", {})', ['plugin:window|close']],
    ["internals.invoke('a'); invoke(command)", []],
  ])('%s names %j', (text, names) => expect(invokedCommands(text)).toEqual(names));
});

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

describe('looseWrappers', () => {
  it.each([
    ['export function cliStep<C extends CliStepCommand>(command: C, args?: Record<string, unknown>): Promise<unknown> {', 1],
    ['const run = (label: string, command: MirrorCommand, args: Record<string, unknown> = {}) => {', 1],
    ['return invokePicked(command, args);', 1],
    ['export function cliStep<C extends CliStepCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {', 0],
    ['const run = (label: string, call: HostCall<MirrorCommand>) => {', 0],
    ['export function settingsSet(settings: Record<string, unknown>): Promise<unknown> {', 0],
  ])('%s counts %i', (text, count) => expect(looseWrappers(text)).toHaveLength(count));
});

describe('the page calls the host in the typed form', () => {
  const found = new Map(sources(src).map((path) => [relative(frontend, path), readFileSync(path, 'utf8')]));

  it('makes no loose call', () => {
    const problems = [...found]
      .filter(([file]) => file !== 'src/host/index.ts')
      .map(([file, text]) => [file, looseCalls(text)] as const)
      .filter(([, open]) => open > 0)
      .map(([file, open]) => `${file} makes ${open} loose host calls`);
    expect(problems).toEqual([]);
  });

  it('declares no loose form of invoke', () => {
    const index = found.get('src/host/index.ts') ?? '';
    const forms = [...index.matchAll(/export (?:async )?function invoke\b[^(]*\(/g)].map((m) => m[0]);
    expect(forms.filter((form) => !/^export (?:async )?function invoke(?:<C extends HostCommandName>)?\($/.test(form))).toEqual([]);
  });

  it('takes no command beside a loose record of arguments', () => {
    const problems = [...found]
      .filter(([file]) => !transport.has(file) && !stillLoose.has(file))
      .flatMap(([file, text]) => looseWrappers(text).map((list) => `${file}: (${list})`));
    expect(problems).toEqual([]);
  });

  it('lists as loose only files that still are', () => {
    expect([...stillLoose].filter((file) => looseWrappers(found.get(file) ?? '').length === 0)).toEqual([]);
  });
});

describe('the page reaches the host only through one wrapper per command in api/', () => {
  const found = new Map(sources(src).map((path) => [relative(frontend, path), readFileSync(path, 'utf8')]));

  it('calls invoke only in api/ and host/', () => {
    const problems = [...found]
      .filter(([file]) => !hostReach.test(file) && !stillDirect.has(file))
      .filter(([, text]) => directCalls(text) > 0)
      .map(([file]) => `${file} calls the host itself: give each command a wrapper in src/api/<area>.ts`);
    expect(problems).toEqual([]);
  });

  it('lists as calling the host itself only files that still do', () => {
    expect([...stillDirect].filter((file) => directCalls(found.get(file) ?? '') === 0)).toEqual([]);
  });

  it('names each command in one invoke call', () => {
    const callers = new Map<string, string[]>();
    for (const [file, text] of found) for (const name of invokedCommands(text)) callers.set(name, [...(callers.get(name) ?? []), file]);
    const twice = [...callers].filter(([, files]) => files.length > 1).map(([name, files]) => `${name}: ${files.join(', ')}`);
    expect(twice).toEqual([]);
  });
});
