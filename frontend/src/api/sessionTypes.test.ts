import { readFileSync } from 'node:fs';
import { describe, expect, expectTypeOf, it } from 'vitest';
import type { ChatMessage, SessionStatePayload as HostSessionState } from '../host/contract';
import type { ChatMessageStored, SessionStatePayload } from './session';

// The session layer reads the host's records through the types contract.ts declares for them; it
// declares no copy of its own. A name the page keeps for a record of the host stands as an alias
// of the contract's type (`export type ChatMessageStored = ChatMessage`), never as a shape of its own.
const KEPT_NAMES: Record<string, string> = { ChatMessageStored: 'ChatMessage' };

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const declared = (text: string) => new Set([...text.matchAll(/^export (?:interface|type) ([A-Za-z0-9_]+)\b/gm)].map((m) => m[1] ?? ''));
/** The names a file declares with a shape of its own: an interface, or a type written as an object. */
const shaped = (text: string) => new Set([...text.matchAll(/^export (?:interface ([A-Za-z0-9_]+)\b|type ([A-Za-z0-9_]+)\s*=\s*\{)/gm)].map((m) => m[1] ?? m[2] ?? ''));
/** What `export type <name> = …;` stands for, or null. */
const aliased = (text: string, name: string) => new RegExp(`^export type ${name} = ([^;]+);`, 'm').exec(text)?.[1] ?? null;

describe('the session layer', () => {
  const contract = declared(read('../host/contract.ts'));
  const session = read('./session.ts');

  it('declares no shape of a record the contract declares', () => {
    const twins = [...shaped(session)].filter((name) => contract.has(name) || name in KEPT_NAMES).sort();
    expect(twins).toEqual([]);
  });

  it("keeps the page's names of the host's records only as aliases of the contract's types", () => {
    const found = Object.entries(KEPT_NAMES).map(([name, record]) => [name, contract.has(record) && (aliased(session, name) ?? '').includes(record)]);
    expect(Object.fromEntries(found)).toEqual(Object.fromEntries(Object.keys(KEPT_NAMES).map((name) => [name, true])));
  });

  it('keeps the records the page reads to the keys the host declares', () => {
    expectTypeOf<keyof SessionStatePayload>().toEqualTypeOf<keyof HostSessionState>();
    expectTypeOf<keyof ChatMessageStored>().toEqualTypeOf<keyof ChatMessage>();
  });
});
