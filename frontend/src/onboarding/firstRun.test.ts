import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { compareVersions, recordTour, recordWhatsNew, tourSeen, WHATS_NEW_FIRST_KEY, WHATS_NEW_SEEN_KEY, whatsNewDue } from './firstRun';
import { RELEASE_NOTES } from './releaseNotes';

function memory(initial: Record<string, string> = {}) {
  const data = { ...initial };
  return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
}

describe('release notes', () => {
  it('a new user only has the version recorded; the notes show once per newer version', () => {
    const store = memory();
    expect(whatsNewDue(store, '0.2.33')).toBe(false);
    expect(store.data[WHATS_NEW_FIRST_KEY]).toBe('0.2.33');
    expect(whatsNewDue(store, '0.2.33')).toBe(false);
    expect(whatsNewDue(store, '0.2.34')).toBe(true);
    expect(whatsNewDue(store, '0.2.34')).toBe(true); // until it is seen
    recordWhatsNew(store, '0.2.34');
    expect(whatsNewDue(store, '0.2.34')).toBe(false);
    expect(whatsNewDue(store, '0.2.10')).toBe(false); // an older build never shows old notes
  });

  it('a user who had only the first-seen record sees the notes of a newer version', () => {
    expect(whatsNewDue(memory({ [WHATS_NEW_FIRST_KEY]: '0.2.30' }), '0.2.33')).toBe(true);
    expect(whatsNewDue(memory({ [WHATS_NEW_SEEN_KEY]: '0.2.33' }), '0.2.33')).toBe(false);
  });

  it.each([
    ['0.2.33', '0.2.9', 1],
    ['0.2.9', '0.2.33', -1],
    ['1.0', '1.0.0', 0],
    ['v2.0.1', '2.0.0', 1],
  ])('compares %s with %s', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it('are the notes of the version the page is built as, with every section filled', () => {
    const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8')) as { version: string };
    expect(RELEASE_NOTES.version).toBe(pkg.version);
    expect(RELEASE_NOTES.added.length * RELEASE_NOTES.changed.length * RELEASE_NOTES.fixed.length).toBeGreaterThan(0);
  });
});

describe('tour', () => {
  it('is seen once it was done or skipped, and a refusing store does not throw', () => {
    const store = memory();
    expect(tourSeen(store)).toBe(false);
    recordTour(store, 'skipped', new Date('2026-01-02T03:04:05Z'));
    expect(tourSeen(store)).toBe(true);
    expect(JSON.parse(store.data['vorrel.productTutorial.v1']!)).toEqual({ status: 'skipped', at: '2026-01-02T03:04:05.000Z' });
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(tourSeen(refusing)).toBe(false);
    expect(() => recordTour(refusing, 'done', new Date())).not.toThrow();
  });
});
