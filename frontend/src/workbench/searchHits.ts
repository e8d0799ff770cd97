/**
 * The hits of the chat search: the chats whose messages hold the words, as the host found them,
 * then the chats whose title holds them (the host reads only the messages, and a chat not written
 * in yet has none), newest first, each chat once and `limit` in all. Archived chats are found by
 * their messages only, as the host finds them.
 */
import type { SessionRow } from '../api/session';
import type { SessionSearchHit } from '../host/contract';

export function withTitleHits(hits: readonly SessionSearchHit[], chats: readonly SessionRow[], query: string, limit: number): SessionSearchHit[] {
  const words = query.trim().toLocaleLowerCase();
  const out = hits.slice(0, limit);
  if (!words) return out;
  const listed = new Set(out.map((h) => h.id));
  const titled = chats
    .filter((c) => !c.archived && !listed.has(c.id) && c.title.toLocaleLowerCase().includes(words))
    .sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt));
  for (const c of titled) {
    if (out.length >= limit) break;
    out.push({ id: c.id, title: c.title, projectId: c.projectId ?? undefined, snippet: '', matchCount: 0, updatedAt: c.updatedAt, archived: false });
  }
  return out;
}
