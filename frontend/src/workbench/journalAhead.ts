/**
 * The last page of the journal of the chat a cold link opens, read while the page starts: with the
 * number of rows the journal holds it gives the transcript its whole length at its first paint, so
 * that a user who scrolls to its top or its middle at once lands there and that page is read
 * first (reading the whole journal came half a second to a second after the paint).
 */
import { readAhead, sessionMessagesPage } from '../api/session';
import { hasHost, hostServes } from '../host';
import { PAGE_ROWS, type Page } from './journalPages';

// The read is taken at the first render or just after it; past a few seconds the chat may have moved on.
const lastPage = readAhead<Page>(5000);

/**
 * Starts reading the last page of the journal of `id`, the read the first paint waits for; false
 * where the host answers no pages (the page then reads the chat's last rows instead).
 */
export function readLastPageAhead(id: string): boolean {
  if (!hasHost() || !hostServes('session_messages_page')) return false;
  lastPage.start(id, () => sessionMessagesPage(id, null, PAGE_ROWS));
  return true;
}

/** Settles once the last page read ahead has come (or failed); at once when none was asked for. */
export function lastPageAheadSettled(): Promise<void> {
  return lastPage.settled();
}

/** The last page of `id` read ahead, when it is fresh (its answer may still be on its way); taken once. */
export function takeLastPageAhead(id: string): Promise<Page> | null {
  return lastPage.take(id);
}

/** The last page of `id` read ahead, when it has already come; taken once. */
export function takeLastPageAnswered(id: string): Page | null {
  return lastPage.takeAnswered(id)?.rows ?? null;
}
