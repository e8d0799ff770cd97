import { describe, expect, it } from 'vitest';
import type { SessionRow } from '../api/session';
import type { SessionSearchHit } from '../host/contract';
import { withTitleHits } from './searchHits';

const row = (id: string, title: string, updatedAt: string, archived = false) => ({ id, title, updatedAt, archived, projectId: 'p' }) as SessionRow;
const hit = (id: string, title: string): SessionSearchHit => ({ id, title, projectId: 'p', snippet: `…${id}…`, matchCount: 1, updatedAt: '2026-03-01T00:00:00Z', archived: false });

describe('the chat search', () => {
  const chats = [
    row('old', 'Obrolan 137 lama', '2026-01-01T00:00:00Z'),
    row('new', 'OBROLAN 137 baru', '2026-03-01T00:00:00Z'),
    row('gone', 'Obrolan 137 diarsipkan', '2026-03-02T00:00:00Z', true),
    row('both', 'Obrolan 137 juga di pesan', '2026-02-01T00:00:00Z'),
    row('other', 'Perbaikan login', '2026-03-03T00:00:00Z'),
  ];
  it.each([
    ['a chat found by its title, newest first, after those found by their messages', [hit('x', 'Lain'), hit('both', 'Obrolan 137 juga di pesan')], 'obrolan 137', 50, ['x', 'both', 'new', 'old']],
    ['the limit holds for all the hits', [hit('x', 'Lain')], 'Obrolan 137', 2, ['x', 'new']],
    ['no title holds the words', [], 'tidak ada', 50, []],
    ['nothing asked, nothing added', [hit('x', 'Lain')], '  ', 50, ['x']],
  ])('%s', (_, hits, query, limit, ids) => {
    expect(withTitleHits(hits, chats, query, limit).map((h) => h.id)).toEqual(ids);
  });
});
