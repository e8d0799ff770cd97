// Every event the host sends (its catalogue, written into contract.ts) against the page's
// listeners: an event the page should follow and nobody listens to fails here, and so does an
// entry below for an event the page now listens to, or one the host no longer sends.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

/** The events no page listens to, each with who takes it instead. */
const NO_PAGE: Record<string, string> = {
  'deep-link://new-url': "the shell's deep-link plug-in; the host opens the links itself",
  'session://background_permission': 'the host\'s own note of a request in a background chat; the page takes the request itself from session://permission and session://ask_user',
  'account://changed': 'a chat app switched the CLI account; the account page reads the status whenever it opens',
};

const src = join(__dirname, '..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\./.test(name) ? [path] : [];
  });
}

function hostEvents(): string[] {
  const contract = readFileSync(join(src, 'host/contract.ts'), 'utf8');
  const block = /export interface HostEvents \{([\s\S]*?)\n\}/.exec(contract)?.[1] ?? '';
  return [...block.matchAll(/^\s+'([^']+)':/gm)].map((m) => m[1]!);
}

const SUBSCRIBES = /\b(?:listen|on)\s*(?:<[^>]*>)?\s*\(\s*([A-Za-z_]+\b|['"])/g;

/**
 * Per event, the files that subscribe to it: its name quoted in a file that subscribes to events,
 * or held by a constant that a subscription names.
 */
function listeners(events: string[]): Record<string, string[]> {
  const files = sources(src)
    .filter((path) => !path.endsWith(join('host', 'contract.ts')))
    .map((path) => ({ path: relative(src, path), text: readFileSync(path, 'utf8') }));
  const subscribed = files.map((f) => [...f.text.matchAll(SUBSCRIBES)].map((m) => m[1]!));
  const constants = new Set(subscribed.flat().filter((word) => /^[A-Z_]+$/.test(word)));
  const found: Record<string, string[]> = {};
  files.forEach((f, i) => {
    const subscribes = subscribed[i]!.length > 0;
    for (const name of events) {
      const quoted = f.text.includes(`'${name}'`) || f.text.includes(`"${name}"`);
      const held = [...f.text.matchAll(new RegExp(`\\b([A-Z_]+)\\s*=\\s*['"]${name.replace(/[/.]/g, '\\$&')}['"]`, 'g'))].some((m) => constants.has(m[1]!));
      if ((quoted && subscribes) || held) (found[name] ??= []).push(f.path);
    }
  });
  return found;
}

describe("the page's listeners of the host's events", () => {
  const events = hostEvents();
  const heard = listeners(events);

  it('reads the catalogue', () => {
    expect(events.length).toBeGreaterThan(60);
    expect(events).toContain('session://stream');
  });

  it('has a listener for every event that names a page', () => {
    const missing = events.filter((name) => !heard[name] && !(name in NO_PAGE));
    expect(missing).toEqual([]);
  });

  it('lists as page-less only events the host sends and no page listens to', () => {
    expect(Object.keys(NO_PAGE).filter((name) => !events.includes(name))).toEqual([]);
    expect(Object.keys(NO_PAGE).filter((name) => heard[name])).toEqual([]);
  });
});
