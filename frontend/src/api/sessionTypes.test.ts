import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The session layer reads the host's records through the types contract.ts declares for them; it
// declares no copy of its own. A twin still awaiting its callers' move stands below: the list may
// only shrink.
const AWAITING_TWINS = ['SessionStatePayload'];

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const declared = (text: string) => new Set([...text.matchAll(/^export (?:interface|type) ([A-Za-z0-9_]+)\b/gm)].map((m) => m[1] ?? ''));

describe('the session layer', () => {
  it('declares no type the contract declares, beyond the awaiting twins', () => {
    const contract = declared(read('../host/contract.ts'));
    const twins = [...declared(read('./session.ts'))].filter((name) => contract.has(name)).sort();
    expect(twins).toEqual(AWAITING_TWINS);
  });
});
