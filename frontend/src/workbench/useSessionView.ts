/** Which chat the workbench shows: its transcript, its live state and the chats not yet read. */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  sessionGetState,
  sessionMessages,
  sessionMessagesFrom,
  sessionMessagesLast,
  sessionMessagesLastAnswered,
  sessionMessagesPage,
  FIRST_ROWS,
  sessionPendingQuestions,
  sessionPendingPermissions,
  type Project,
  type SessionRow,
} from '../api/session';
import { hostServes, windowLabel } from '../host';
import { installLinkedPageAnswered, takeLastPageAhead, takeLastPageAnswered } from './journalAhead';
import { dropHistory, historyOf, PAGE_ROWS, placeHistory, type Page } from './journalPages';
import type { WorkbenchRoute } from '../routes/workbench';
import type { Store } from '../ui/externalStore';
import { afterPaint } from '../ui/afterPaint';
import { withUnread } from '../ui/notify';
import * as prefs from '../ui/prefs';
import { readShown, restoreShown, writeShown } from './restore';
import { initialStore, isBusy, journalTailFrom, reduce, type Action, type StoreState } from './sessionStore';

export interface SessionView {
  /** Reads the chat's journal into the store (a streaming reply kept when asked). */
  loadTranscript(id: string, keepStreaming?: boolean): void;
  /** Shows the chat's live state and waiting gates as the host has them now. */
  restoreLive(id: string): void;
  viewSession(id: string | null): void;
  markUnread(id: string): void;
  unread: string[];
  muted: string[];
}

/** Journal reads asked for by this page, in order. */
let reads = 0;

/**
 * Chats the first store held rows of: their last page, placed over the rows above it ('paged'),
 * their last rows ('part', the rows above are placed once the last page comes, or the rest of the
 * journal is read after the first paint where pages cannot be read) or their whole journal.
 */
const firstRows = new Map<string, 'paged' | 'part' | 'whole'>();

/** Reads the whole journal of a chat whose history no longer goes with it (set by the loader). */
let readWhole: ((id: string) => void) | null = null;

/**
 * The store the workbench starts with: the chat it shows first, with its last page (or last rows)
 * when they were read ahead and have come (the first render paints them; no empty transcript comes
 * before), and the rows above them as placeholders of the whole chat's length, but for the page a
 * message link named when it has come too.
 */
export function firstStore(first: string | null): StoreState {
  const empty: StoreState = { ...initialStore, viewed: first, loading: first !== null };
  if (first === null) return empty;
  const page = takeLastPageAnswered(first);
  const last = sessionMessagesLastAnswered(first);
  const rows = page?.rows ?? last;
  if (rows === null) return empty;
  reads += 1;
  const s = reduce(empty, { type: 'loaded', sessionId: first, rows, read: reads, since: [], sending: false, keepStreaming: false });
  if (page) {
    const placed = page.start === 0 || placeHistory(first, page, rows[0]!.id, () => readWhole?.(first));
    if (placed) installLinkedPageAnswered(first);
    firstRows.set(first, placed ? 'paged' : 'part');
  } else {
    firstRows.set(first, rows.length >= FIRST_ROWS ? 'part' : 'whole');
  }
  return s;
}

/**
 * Reads a chat's journal into the store. Each read is installed over the rows held when it was
 * asked for, so that what the page added meanwhile stays, and never over a read asked for later.
 * A long chat is read from its last page; the rows above it are read a page at a time as the
 * user scrolls to them (journalPages.ts), or, where the host cannot answer pages, the whole
 * journal after the first paint.
 */
export function transcriptLoader(
  store: Pick<Store<StoreState, Action>, 'dispatch' | 'get'>,
  report: (e: unknown) => void,
): (id: string, keepStreaming?: boolean) => void {
  const { dispatch, get } = store;
  const paged = () => hostServes('session_messages_page');
  // what a read is installed over: the rows held when it was asked for, and its place in line
  const begin = (id: string, keepStreaming: boolean) => {
    const s = get();
    reads += 1;
    return { read: reads, since: s.transcripts[id] ?? [], sending: (s.inFlight[id] ?? 0) > 0, keepStreaming };
  };
  const load = (id: string, from: string | null, keepStreaming = false): void => {
    const asked = begin(id, keepStreaming);
    void (from === null ? sessionMessages(id) : sessionMessagesFrom(id, from)).then(
      // A task of its own: the journal's parse and the list's update do not share one frame.
      (rows) =>
        void window.setTimeout(() => {
          // the rows the tail goes after were dropped meanwhile: read the whole journal
          if (from !== null && rows[0]?.id === from && journalTailFrom(get(), id) === null) return void load(id, null, keepStreaming);
          dispatch({ type: 'loaded', sessionId: id, rows, ...asked, ...(from === null ? {} : { from }) });
          // the store holds the journal from its start: the history above it is no more
          if (historyOf(id) && get().transcripts[id]?.[0]?.id !== historyOf(id)!.firstId) dropHistory(id);
        }),
      (e: unknown) => {
        // a failed read leaves the rows shown as they are; a chat showing none stops loading
        if (from === null && !get().transcripts[id]?.length) dispatch({ type: 'loaded', sessionId: id, rows: [], ...asked });
        report(e);
      },
    );
  };
  const whole = (id: string, keepStreaming: boolean) => load(id, null, keepStreaming);
  readWhole = (id) => whole(id, isBusy(get().live[id]?.state));
  // The rows above the store's first one, placed from the last page; where they cannot be (the
  // page misses that row), the whole journal is read.
  const place = (id: string, page: Page, keepStreaming: boolean) => {
    const first = get().transcripts[id]?.[0]?.id;
    if (page.total === 0) dropHistory(id);
    else if (first === undefined || !placeHistory(id, page, first, () => readWhole?.(id))) whole(id, keepStreaming);
  };
  // A chat not shown yet paints from its last rows; the rest of its journal is read after that paint.
  const lastRows = (id: string, keepStreaming: boolean) => {
    const asked = begin(id, keepStreaming);
    sessionMessagesLast(id).then(
      (rows) =>
        void window.setTimeout(() => {
          dispatch({ type: 'loaded', sessionId: id, rows, ...asked });
          if (rows.length >= FIRST_ROWS) afterPaint(() => whole(id, keepStreaming));
        }),
      () => whole(id, keepStreaming),
    );
  };
  return (id: string, keepStreaming = false) => {
    // A chat the first store held: the rows above its last ones are placed, or read whole.
    const held = firstRows.get(id);
    firstRows.delete(id);
    if (held !== undefined && get().transcripts[id]) {
      if (held !== 'part') return;
      const ahead = paged() ? (takeLastPageAhead(id) ?? sessionMessagesPage(id, null, PAGE_ROWS)) : null;
      if (!ahead) return void afterPaint(() => whole(id, keepStreaming));
      return void ahead.then(
        (page) => place(id, page, keepStreaming),
        () => whole(id, keepStreaming),
      );
    }
    // A chat the page holds reads only what was added after the journal rows it has; a chat shown
    // anew holds no more than the reply it streams.
    const from = journalTailFrom(get(), id);
    if (from !== null || get().transcripts[id]?.some((m) => !m.streaming)) return void load(id, from, keepStreaming);
    if (!paged()) return lastRows(id, keepStreaming);
    // A chat shown anew paints from its last page, the rows above it placeholders of their number.
    // The last page read while the page started was asked for when the page held no rows.
    const ahead = takeLastPageAhead(id);
    const asked = ahead ? { ...begin(id, keepStreaming), since: [], sending: false } : begin(id, keepStreaming);
    (ahead ?? sessionMessagesPage(id, null, PAGE_ROWS)).then(
      (page) =>
        void window.setTimeout(() => {
          dispatch({ type: 'loaded', sessionId: id, rows: page.rows, ...asked });
          place(id, page, keepStreaming);
        }),
      () => lastRows(id, keepStreaming),
    );
  };
}

export function useSessionView(sessionStore: Store<StoreState, Action>, report: (e: unknown) => void): SessionView {
  const { dispatch, get } = sessionStore;
  const [unread, setUnread] = useState<string[]>(prefs.readUnread);
  const [muted, setMuted] = useState<string[]>(prefs.readMuted);

  const markUnread = useCallback((sessionId: string) => {
    const next = withUnread(prefs.readUnread(), sessionId);
    if (next.length !== prefs.readUnread().length) prefs.writeJson(prefs.KEYS.unread, next);
    setUnread(next);
  }, []);

  const loadTranscript = useMemo(() => transcriptLoader({ dispatch, get }, report), [dispatch, get, report]);

  const restoreLive = useCallback(
    (id: string) => {
      void restoreShown(
        id,
        { getState: sessionGetState, pendingPermissions: sessionPendingPermissions, pendingQuestions: sessionPendingQuestions },
        Date.now(),
      ).then((actions) => {
        if (get().viewed !== id) return;
        actions.forEach(dispatch);
      });
    },
    [dispatch, get],
  );

  const viewSession = useCallback(
    (id: string | null) => {
      dispatch({ type: 'view', sessionId: id });
      if (id) {
        loadTranscript(id);
        // a turn heard of only by its streamed text or joined by the host's states (the page
        // reloaded mid-turn) is read back too: its clock and any request it waits on
        const live = get().live[id];
        if (!live || (isBusy(live.state) && (get().turnStarts[id] === undefined || live.joinedReply !== undefined))) restoreLive(id);
        const unreadNow = prefs.readUnread();
        if (unreadNow.includes(id)) {
          const next = unreadNow.filter((x) => x !== id);
          prefs.writeJson(prefs.KEYS.unread, next);
          setUnread(next);
        }
      }
    },
    [dispatch, get, loadTranscript, restoreLive],
  );

  useEffect(() => {
    const id = get().viewed;
    if (!id) return;
    loadTranscript(id, true);
    restoreLive(id);
  }, [get, loadTranscript, restoreLive]);

  useEffect(() => {
    const onChange = () => {
      setUnread(prefs.readUnread());
      setMuted(prefs.readMuted());
    };
    const names = [prefs.KEYS.unread[1], prefs.KEYS.mute[1], 'storage'];
    names.forEach((n) => window.addEventListener(n, onChange));
    return () => names.forEach((n) => window.removeEventListener(n, onChange));
  }, []);

  return { loadTranscript, restoreLive, viewSession, markUnread, unread, muted };
}

/**
 * The main window remembers the chat it shows, so that a reload opens it again; a remembered chat
 * that is gone (deleted meanwhile) is not shown.
 */
export function useRememberShown(
  viewed: string | null,
  booting: boolean,
  sessions: SessionRow[],
  route: WorkbenchRoute,
  dispatch: (a: Action) => void,
): void {
  useEffect(() => {
    const label = windowLabel();
    if (label === null || label === 'main') writeShown(viewed);
  }, [viewed]);

  useEffect(() => {
    if (booting || !viewed || sessions.some((s) => s.id === viewed)) return;
    if (viewed === readShown() && route.kind !== 'session') dispatch({ type: 'view', sessionId: null });
    // only at start-up: a new chat is viewed before the list names it
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [booting]);
}

/** What the page shows is read again once the host is back. */
export function useReadAgainOnReturn(
  linkDown: boolean,
  booting: boolean,
  get: () => StoreState,
  view: Pick<SessionView, 'loadTranscript' | 'restoreLive'>,
  reload: { reloadProjects(): Promise<void>; reloadSessions(): Promise<void> },
): void {
  const wasDown = useRef(false);
  const { loadTranscript, restoreLive } = view;
  const { reloadProjects, reloadSessions } = reload;
  useEffect(() => {
    if (linkDown) wasDown.current = true;
    else if (wasDown.current && !booting) {
      wasDown.current = false;
      void reloadProjects();
      void reloadSessions();
      const id = get().viewed;
      if (id) {
        loadTranscript(id, true);
        restoreLive(id);
      }
    }
  }, [booting, get, linkDown, loadTranscript, reloadProjects, reloadSessions, restoreLive]);
}

/** The project of the chat shown, when it has one. */
export function projectOf(viewed: string | null, sessions: SessionRow[], projects: Project[]): Project | null {
  const meta = sessions.find((s) => s.id === viewed);
  return projects.find((p) => p.id === meta?.projectId) ?? null;
}
