/**
 * The last page of the journal of the chat a cold link opens, read while the page starts: with the
 * number of rows the journal holds it gives the transcript its whole length at its first paint, so
 * that a user who scrolls to its top or its middle at once lands there and that page is read
 * first (reading the whole journal came half a second to a second after the paint). A message
 * link's page is read first of all: the first paint opens on that message, wherever it is.
 */
import { readAhead, sessionMessagesPage } from '../api/session';
import { hasHost, hostServes } from '../host';
import { installPage, PAGE_ROWS, readPageHolding, type Page } from './journalPages';

// The read is taken at the first render or just after it; past a few seconds the chat may have moved on.
const lastPage = readAhead<Page>(5000);
const linkedPage = readAhead<Page>(5000);
/** The message whose page was read ahead. */
let linkedMessage: string | null = null;

/**
 * Starts reading the last page of the journal of `id`, the read the first paint waits for, and
 * before it the page that holds the message `messageId` a link names; false where the host answers
 * no pages (the page then reads the chat's last rows instead).
 */
export function readLastPageAhead(id: string, messageId: string | null = null): boolean {
  if (!hasHost() || !hostServes('session_messages_page')) return false;
  if (messageId !== null) {
    linkedMessage = messageId;
    linkedPage.start(id, () => sessionMessagesPage(id, null, PAGE_ROWS, messageId));
  }
  lastPage.start(id, () => sessionMessagesPage(id, null, PAGE_ROWS));
  return true;
}

/** Settles once the pages read ahead have come (or failed); at once when none was asked for. */
export function lastPageAheadSettled(): Promise<void> {
  return Promise.all([lastPage.settled(), linkedPage.settled()]).then(() => undefined);
}

/**
 * Puts the page a message link of `id` named, read ahead, into the chat's history just placed when
 * it has already come (taken once), so that the first paint of the chat shows that message.
 */
export function installLinkedPageAnswered(id: string): void {
  const page = linkedPage.takeAnswered(id)?.rows;
  if (page) installPage(id, page);
}

/**
 * A message link of the chat `id` names a row its history has not read: the page that holds it is
 * read, the one read ahead for that message when there is one (its answer may be on its way).
 */
export function readLinkedPage(id: string, messageId: string): void {
  const ahead = linkedMessage === messageId ? linkedPage.take(id) : null;
  readPageHolding(id, messageId, () => ahead ?? sessionMessagesPage(id, null, PAGE_ROWS, messageId));
}

/** The last page of `id` read ahead, when it is fresh (its answer may still be on its way); taken once. */
export function takeLastPageAhead(id: string): Promise<Page> | null {
  return lastPage.take(id);
}

/** The last page of `id` read ahead, when it has already come; taken once. */
export function takeLastPageAnswered(id: string): Page | null {
  return lastPage.takeAnswered(id)?.rows ?? null;
}
