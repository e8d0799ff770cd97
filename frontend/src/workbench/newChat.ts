/** "New chat" in a project: a chat made by it and never sent to is opened again, not made anew. */
import { sessionCreate, sessionMessagesLast, sessionsList, type SessionRow } from '../api/session';
import { untitled } from '../ui/chatTitle';

/**
 * The project's newest chat that nothing was ever sent to: no title of its own, no message in
 * its journal, and none of the options a chat made for a purpose carries (a worktree, a schedule).
 */
export async function untouchedChatIn(projectId: string): Promise<SessionRow | null> {
  const rows = (await sessionsList())
    .filter((r) => r.projectId === projectId && !r.archived && !r.scheduled && !r.worktreePath && !r.isWorktreeSession && untitled(r.title))
    .sort((a, b) => b.createdAt.localeCompare(a.createdAt));
  const newest = rows[0];
  if (!newest) return null;
  return (await sessionMessagesLast(newest.id)).length === 0 ? newest : null;
}

/** The chat a "New chat" of the project opens: its untouched one, else one made now (`made` is told of it). */
export async function newChatOf(projectId: string, made: (row: SessionRow) => void): Promise<string> {
  const untouched = await untouchedChatIn(projectId);
  if (untouched) return untouched.id;
  const row = await sessionCreate(projectId);
  made(row);
  return row.id;
}
