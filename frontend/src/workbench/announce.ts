/**
 * What the chat's live region tells a screen reader as a turn goes: that the agent is replying,
 * that it asks for a permission, and that the turn ended, as the transcript's closing line says
 * it (stopped, cancelled, an error) or, without one, that the agent has replied.
 */
import type { SessionState } from '../api/session';
import { isBusy } from './sessionStore';

export interface Heard {
  state: SessionState | null;
  /** The id of the transcript's last closing line with a reason (a turn stopped or cut short). */
  markerId: string | null;
}

export type Announcement = 'replying' | 'permission' | 'replied' | 'marker';

export function announcement(before: Heard, now: Heard): Announcement | null {
  if (now.markerId !== null && now.markerId !== before.markerId) return 'marker';
  if (now.state === 'awaiting_permission' && before.state !== 'awaiting_permission') return 'permission';
  // a permission answered goes back to the reply, which was told already
  if (now.state === 'streaming' && !isBusy(before.state)) return 'replying';
  // a turn that closed with a line of its own (stopped) was told by that line
  if (isBusy(before.state) && !isBusy(now.state) && now.state !== null) return now.markerId === null ? 'replied' : null;
  return null;
}

/** The last closing line of a turn with a reason among `entries`, by id. */
export function lastReasonMarker(entries: readonly { id: string; marker?: unknown }[]): string | null {
  const last = entries[entries.length - 1];
  const reason = (last?.marker as { reason?: unknown } | null | undefined)?.reason;
  return last && typeof reason === 'string' && reason !== '' ? last.id : null;
}
