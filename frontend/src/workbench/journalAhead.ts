/**
 * The whole journal of the chat a cold link opens, read while the page starts: the chat paints
 * from its last rows, and a user who scrolls up at once finds the rest of it already on its way
 * (read after the first paint, it came half a second to a second later).
 */
import { readAhead, type ChatMessageStored } from '../api/session';
import { hasHost, invoke } from '../host';

// The read is taken just after the first paint; past a few seconds the chat may have moved on.
const whole = readAhead<ChatMessageStored[]>(5000);

/**
 * Starts reading the whole journal of `id`, asked for just after its last rows (the read the first
 * paint waits for); the page installs it only after that paint.
 */
export function readWholeJournalAhead(id: string): void {
  if (!hasHost()) return;
  whole.start(id, () =>
    invoke('session_messages', { id, reconcile: null }).then((rows) => (Array.isArray(rows) ? rows : [])),
  );
}

/**
 * The whole journal of `id` read ahead, when it is fresh (its answer may still be on its way);
 * taken once: any later read asks the host.
 */
export function takeWholeJournalAhead(id: string): Promise<ChatMessageStored[]> | null {
  return whole.take(id);
}
