/**
 * The part of a long chat above the rows the store holds, read a page at a time as the user
 * scrolls to it. The store holds the chat's last rows and all that comes after them (the replies
 * streamed, the messages sent, the reads after each turn); the rows above them are known by their
 * number at once, each shown as a placeholder until the page it is on has been read.
 *
 * A page is read from the journal by the place of its rows; it never touches the store, so that
 * nothing the page added to the chat is lost or doubled when it lands, and a row the store holds
 * as well (a later read's copy) is shown only where the store has it.
 */
import { startTransition, useEffect, useState } from 'react';
import { sessionMessagesPage, type ChatMessageStored } from '../api/session';
import { fromJournal } from './journalRead';
import type { Entry } from './transcriptEntry';

/** The rows one read asks for. */
export const PAGE_ROWS = 200;
/**
 * Reads on their way at most, per chat: a drag across the chat does not queue a read for every
 * page it passes; once one lands, the rows in view then are read next.
 */
export const MAX_READS = 2;

export interface History {
  /** The journal's place of the first row the store holds, and its id: the rows above are here. */
  start: number;
  firstId: string;
  /** The rows above it, in the journal's order: each as read, or its placeholder. */
  rows: readonly Entry[];
}

/** A page as the host answers it: `rows` from the place `start` of a journal of `total` rows. */
export interface Page {
  total: number;
  start: number;
  rows: ChatMessageStored[];
}

interface Held {
  history: History;
  /** The pages asked for or read (a page's number is its first row's place / PAGE_ROWS). */
  asked: Set<number>;
  /** Called when a page shows that the journal is no longer the one the history was placed in. */
  stale(): void;
  /** The place of each id read, for the rows the store holds as well. */
  places: Map<string, number>;
  /** Reads on their way, and the rows last in view. */
  reading: number;
  view: [number, number];
  /** The whole journal was asked for (a message link to a row no page read held). */
  whole: boolean;
  /** The message whose page a link asked for. */
  linked: string | null;
}

const held = new Map<string, Held>();
const listeners = new Map<string, Set<() => void>>();

function changed(sessionId: string): void {
  listeners.get(sessionId)?.forEach((f) => f());
}

// one placeholder per place, shared by every chat: a list of the same rows keeps its measures
const unread: Entry[] = [];
// A placeholder carries a key no row read from a journal can have. A long chat's first render
// makes thousands of them and asks of each whether it is one: a set of them cost more than the
// rest of that work.
const UNREAD = Symbol('unread');
type Placeholder = Entry & { [UNREAD]?: true };

// made by a constructor that assigns its fields: a link into a long chat's middle makes thousands
// at once, and an object literal with a symbol key (or a class that defines its fields) costs
// two to three times as much to make
class UnreadRow {
  declare readonly id: string;
  declare readonly role: 'unread';
  declare readonly content: string;
  declare readonly [UNREAD]: true;
  constructor(place: number) {
    this.id = `unread:${place}`;
    this.role = 'unread';
    this.content = '';
    this[UNREAD] = true;
  }
}

/** The placeholder of the row at `place`, the same object every time. */
export function unreadAt(place: number): Entry {
  return (unread[place] ??= new UnreadRow(place) as Placeholder);
}

/** Whether `e` is the placeholder of a row not read yet. */
export function isUnread(e: Entry): boolean {
  return (e as Placeholder)[UNREAD] === true;
}

/**
 * Places the history of `sessionId` from a page that holds the first row the store holds
 * (`firstId`): the rows above that row are the page's and, above the page, placeholders. False
 * when the page does not hold that row (the history cannot be placed); the journal is then to be
 * read whole. `stale` is called when a later page shows that the journal changed under it.
 */
export function placeHistory(sessionId: string, page: Page, firstId: string, stale: () => void): boolean {
  const k = page.rows.findIndex((r) => r.id === firstId);
  if (k < 0) return false;
  const start = page.start + k;
  if (start === 0) {
    dropHistory(sessionId);
    return true;
  }
  const rows = new Array<Entry>(start);
  for (let i = 0; i < page.start; i += 1) rows[i] = unreadAt(i);
  const places = new Map<string, number>();
  for (let i = 0; i < k; i += 1) {
    rows[page.start + i] = fromJournal(page.rows[i]!);
    places.set(page.rows[i]!.id, page.start + i);
  }
  held.set(sessionId, { history: { start, firstId, rows }, asked: new Set(), stale, places, reading: 0, view: [0, 0], whole: false, linked: null });
  changed(sessionId);
  return true;
}

export function dropHistory(sessionId: string): void {
  if (held.delete(sessionId)) changed(sessionId);
}

export function historyOf(sessionId: string | null): History | null {
  return sessionId === null ? null : (held.get(sessionId)?.history ?? null);
}

/** Whether `next` is `before` with more of its rows read (a page landed), not a history placed anew. */
function sameHistory(before: History | null, next: History | null): boolean {
  return before !== null && next !== null && before.start === next.start && before.firstId === next.firstId;
}

/**
 * The history of the chat, re-rendering when a page of it lands. A page that lands is taken in a
 * transition: the rows it brings are rendered in slices that let the browser draw its frames in
 * between (a page read's rows are no part of what the user is doing at that moment), and a render
 * the user's own doing asks for (a chunk of a reply, a key pressed) goes first. A history placed,
 * or gone, is taken at once.
 */
export function useHistory(sessionId: string | null): History | null {
  const [shown, setShown] = useState(() => ({ sessionId, history: historyOf(sessionId) }));
  const current = shown.sessionId === sessionId ? shown.history : historyOf(sessionId);
  useEffect(() => {
    if (sessionId === null) return;
    const take = () => {
      const next = historyOf(sessionId);
      const apply = () => setShown((s) => (s.sessionId === sessionId && s.history === next ? s : { sessionId, history: next }));
      if (sameHistory(shownRef.history, next)) startTransition(apply);
      else apply();
      shownRef.history = next;
    };
    const shownRef = { history: current };
    let set = listeners.get(sessionId);
    if (!set) listeners.set(sessionId, (set = new Set()));
    set.add(take);
    // a change between the render and this subscription
    if (historyOf(sessionId) !== current) take();
    return () => void set.delete(take);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);
  return current;
}

/**
 * The rows a transcript shows: the history above the store's rows when it goes with them (their
 * first row is the one it was placed over); a row the store holds as well shows only there.
 */
export function withHistory(history: History | null, sessionId: string | null, entries: Entry[]): Entry[] {
  if (!history || sessionId === null || entries[0]?.id !== history.firstId) return entries;
  // the places of the rows read are the history's own, a page behind it or not (a page that
  // landed is shown in a render after it)
  const h = held.get(sessionId);
  const places = h && sameHistory(h.history, history) ? h.places : null;
  let rows = history.rows;
  if (places) {
    for (const e of entries) {
      const at = places.get(e.id);
      if (at === undefined || rows[at]?.id !== e.id) continue;
      if (rows === history.rows) rows = rows.slice();
      (rows as Entry[])[at] = unreadAt(at);
    }
  }
  return rows.concat(entries);
}

/**
 * The user sees the rows at places [from, to) of the chat: the pages of the history among them
 * that hold rows not read yet are read (each once).
 */
export function wantRows(sessionId: string, from: number, to: number): void {
  const h = held.get(sessionId);
  if (!h) return;
  h.view = [from, to];
  const end = Math.min(to, h.history.start);
  for (let p = Math.floor(Math.max(0, from) / PAGE_ROWS); p * PAGE_ROWS < end && h.reading < MAX_READS; p += 1) {
    if (h.asked.has(p)) continue;
    const first = p * PAGE_ROWS;
    const last = Math.min(first + PAGE_ROWS, h.history.start);
    let missing = false;
    for (let i = first; i < last && !missing; i += 1) missing = isUnread(h.history.rows[i]!);
    if (!missing) continue;
    h.asked.add(p);
    h.reading += 1;
    const landed = () => {
      h.reading -= 1;
      if (held.get(sessionId) === h) wantRows(sessionId, ...h.view);
    };
    sessionMessagesPage(sessionId, first, PAGE_ROWS).then(
      (page) => {
        install(sessionId, h, page);
        landed();
      },
      () => {
        // a read that failed is asked for again when the user comes back to its rows
        h.asked.delete(p);
        h.reading -= 1;
      },
    );
  }
}

/**
 * Asks for the whole journal of the chat once (a message link names a row no page read held: its
 * place is known only then); the history goes once the store holds it.
 */
export function readWholeHistory(sessionId: string): void {
  const h = held.get(sessionId);
  if (!h || h.whole) return;
  h.whole = true;
  h.stale();
}

/**
 * Puts a page read for the chat before its history was placed (a message link's, read while the
 * page started) into the history; false when the chat has none.
 */
export function installPage(sessionId: string, page: Page): boolean {
  const h = held.get(sessionId);
  if (!h) return false;
  install(sessionId, h, page);
  return true;
}

/**
 * A message link names a row the history has not read: `read` answers the page that holds it (the
 * host finds the message's place), read once per link. Where that page does not hold the row (a
 * host that finds pages only by their places, a message the journal lacks) or cannot be read, the
 * whole journal is, and the row's place is known then.
 */
export function readPageHolding(sessionId: string, messageId: string, read: () => Promise<Page>): void {
  const h = held.get(sessionId);
  if (!h || h.whole || h.linked === messageId) return;
  h.linked = messageId;
  const whole = () => {
    if (held.get(sessionId) === h) readWholeHistory(sessionId);
  };
  read().then((page) => (page.rows.some((r) => r.id === messageId) ? install(sessionId, h, page) : whole()), whole);
}

/** A page read into the history it was asked for, while that history is still the chat's. */
function install(sessionId: string, h: Held, page: Page): void {
  if (held.get(sessionId) !== h) return;
  const { start, firstId } = h.history;
  // the journal holds fewer rows than those above the store's, or another row where the store's
  // first one was: it was rewritten (a rewind, a fork trimmed it) and the history is no longer its
  const at = start - page.start;
  if (page.total < start || (at >= 0 && at < page.rows.length && page.rows[at]!.id !== firstId)) {
    held.delete(sessionId);
    changed(sessionId);
    h.stale();
    return;
  }
  const rows = h.history.rows.slice();
  for (let i = 0; i < page.rows.length && page.start + i < start; i += 1) {
    const row = page.rows[i]!;
    rows[page.start + i] = fromJournal(row);
    h.places.set(row.id, page.start + i);
  }
  h.history = { ...h.history, rows };
  changed(sessionId);
}
