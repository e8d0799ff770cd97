import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessageStored, SessionStatePayload } from '../api/session';
import { createStore } from '../ui/externalStore';
import { initialStore, reduce, type StoreState } from './sessionStore';
import { createSender } from './useSendQueue';
import { firstStore, transcriptLoader } from './useSessionView';
import { deferred } from '../testing/deferred';
import { historyOf, isUnread, withHistory, type Page } from './journalPages';
import { subscribeSessionEvents } from './sessionEvents';
import type { SessionEffects } from './sessionEventContext';


const host = vi.hoisted(() => ({
  last: vi.fn<(id: string) => Promise<ChatMessageStored[]>>(),
  answered: vi.fn<(id: string) => ChatMessageStored[] | null>(),
  whole: vi.fn<(id: string) => Promise<ChatMessageStored[]>>(),
  from: vi.fn<(id: string, fromId: string) => Promise<ChatMessageStored[]>>(),
  send: vi.fn<(input: { text: string; sessionId: string | null }) => Promise<SessionStatePayload>>(),
  page: vi.fn<(id: string, start: number | null, count: number) => Promise<Page>>(),
  pageAhead: vi.fn<(id: string) => Promise<Page> | null>(),
  pageAnswered: vi.fn<(id: string) => Page | null>(),
  linkedAnswered: vi.fn<(id: string) => void>(),
  // whether the host answers pages (a mirror client's does not)
  paged: false,
}));
vi.mock('./journalAhead', () => ({ takeLastPageAhead: host.pageAhead, takeLastPageAnswered: host.pageAnswered, installLinkedPageAnswered: host.linkedAnswered }));
vi.mock('../api/session', () => ({
  FIRST_ROWS: 120,
  sessionMessagesPage: host.page,
  sessionMessagesLast: host.last,
  sessionMessagesLastAnswered: host.answered,
  sessionMessages: host.whole,
  sessionMessagesFrom: host.from,
  sessionSend: host.send,
  sessionCreate: () => Promise.reject(new Error('no new chats here')),
  sessionAutoTitle: () => Promise.reject(new Error('no titles here')),
  sessionGetState: () => Promise.resolve({ lastError: null }),
  sessionPendingAskUser: () => Promise.resolve(null),
  sessionPendingPermissions: () => Promise.resolve([]),
}));
vi.mock('../host', () => ({ hostLinkState: () => 'up', windowLabel: () => 'main', hostServes: () => host.paged, heard: (p: unknown) => p, listen: () => () => undefined }));

/** A journal of 300 rows: questions and answers, and a tool step stored while it ran. */
const JOURNAL: ChatMessageStored[] = Array.from({ length: 300 }, (_, i) =>
  i === 295
    ? { id: 'tool-t1', role: 'tool', marker: 'tool_step', content: 'tool_step|in_progress|read_file|Read a.ts' }
    : { id: `j${i}`, role: i % 2 === 0 ? 'user' : 'assistant', content: `row ${i}` },
);
const TAIL = JOURNAL.slice(-120);

/** The chat "s" shown, its reads and its sends answered by the test. */
function setup() {
  const store = createStore(reduce, reduce(initialStore, { type: 'view', sessionId: 's' }));
  const reports: unknown[] = [];
  const load = transcriptLoader(store, (e) => void reports.push(e));
  const sender = createSender({
    store,
    reloadSessions: () => undefined,
    patchSession: () => undefined,
    report: () => undefined,
    showToast: () => undefined,
    t: (key) => key,
    keptUnsent: () => undefined,
  });
  const ids = (s: StoreState = store.get()) => (s.transcripts.s ?? []).map((e) => e.id);
  return { store, load, sender, ids, reports };
}

/** Opens the chat: its last rows are read and installed; the whole journal is asked for after the paint. */
async function openWithTail(load: (id: string) => void) {
  const tail = deferred<ChatMessageStored[]>();
  const whole = deferred<ChatMessageStored[]>();
  host.last.mockReturnValueOnce(tail.promise);
  host.whole.mockReturnValueOnce(whole.promise);
  load('s');
  tail.resolve(TAIL);
  await vi.advanceTimersByTimeAsync(0);
  return { whole, askWhole: () => vi.advanceTimersByTimeAsync(250) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('window', { setTimeout: (f: () => void, ms?: number) => setTimeout(f, ms), localStorage: { getItem: () => null, setItem: () => undefined } });
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => setTimeout(f, 16));
  for (const f of Object.values(host)) if (typeof f === 'function') f.mockReset();
  host.paged = false;
  host.send.mockReturnValue(new Promise(() => undefined));
  host.pageAhead.mockReturnValue(null);
  host.pageAnswered.mockReturnValue(null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a chat opened from its last rows where the host answers no pages', () => {
  it('paints the last rows first and then holds the whole journal', async () => {
    const { load, ids } = setup();
    const { whole, askWhole } = await openWithTail(load);
    expect(ids()).toEqual(TAIL.map((r) => r.id));
    expect(host.whole).not.toHaveBeenCalled();
    await askWhole();
    whole.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual(JOURNAL.map((r) => r.id));
  });

  it.each([
    ['sent before the whole journal was asked for', true, JOURNAL, 'hello'],
    ['sent while the whole journal was on its way', false, JOURNAL, 'hello'],
    // the host stored it before it answered the read: its copy replaces the echo
    ['stored by the host before the read was answered', true, [...JOURNAL, { id: 'u-new', role: 'user', content: 'hello' }], 'u-new'],
  ])('keeps a message %s, once', async (_, sendFirst, answer, lastId) => {
    const { load, sender, ids, store } = setup();
    const { whole, askWhole } = await openWithTail(load);
    if (sendFirst) void sender.sendNow('hello', 's');
    await askWhole();
    if (!sendFirst) void sender.sendNow('hello', 's');
    whole.resolve(answer);
    await vi.advanceTimersByTimeAsync(0);
    const list = store.get().transcripts.s!;
    expect(list.filter((e) => e.content === 'hello')).toHaveLength(1);
    expect(ids().at(-1)).toMatch(lastId === 'hello' ? /^local-/ : /^u-new$/);
    expect(ids().slice(0, 300)).toEqual(JOURNAL.map((r) => r.id));
  });

  it('keeps a reply streamed and a tool card updated while the whole journal was on its way', async () => {
    const { load, ids, store } = setup();
    const { whole, askWhole } = await openWithTail(load);
    await askWhole();
    store.dispatch({ type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', status: 'completed' }] });
    store.dispatch({ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a-live', text: 'streamed', done: false, kind: 'assistant' }] });
    whole.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    const list = store.get().transcripts.s!;
    expect(ids()).toEqual([...JOURNAL.map((r) => r.id), 'a-live']);
    expect(list.find((e) => e.id === 'tool-t1')!.tool!.status).toBe('completed');
    expect(list.at(-1)).toMatchObject({ content: 'streamed', streaming: true });
  });

  it('never lets a read asked for earlier overwrite one asked for later', async () => {
    const { load, ids } = setup();
    const { whole, askWhole } = await openWithTail(load);
    await askWhole();
    // the journal was cut back meanwhile: a read from the last row shown gets all that is left
    const trimmed = JOURNAL.slice(0, 250);
    host.from.mockReturnValueOnce(Promise.resolve(trimmed));
    load('s');
    await vi.advanceTimersByTimeAsync(0);
    expect(host.from).toHaveBeenCalledWith('s', 'j299');
    expect(ids()).toEqual(trimmed.map((r) => r.id));
    whole.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual(trimmed.map((r) => r.id));
  });

  it('keeps the last rows shown when the whole journal cannot be read', async () => {
    const { load, ids, reports } = setup();
    const { whole, askWhole } = await openWithTail(load);
    await askWhole();
    whole.reject(new Error('host gone'));
    await vi.advanceTimersByTimeAsync(0);
    expect(reports).toHaveLength(1);
    expect(ids()).toEqual(TAIL.map((r) => r.id));
  });

  it("takes a later read's copy of a row that an earlier read, landing first, brought", async () => {
    const { load, store } = setup();
    const { whole, askWhole } = await openWithTail(load);
    await askWhole();
    // the host rewrote the journal meanwhile: the read from the last row shown gets all of it
    const rewritten = JOURNAL.map((r) => (r.id === 'j5' ? { ...r, content: 'row 5, rewritten' } : r)).slice(0, 299);
    const again = deferred<ChatMessageStored[]>();
    host.from.mockReturnValueOnce(again.promise);
    load('s');
    whole.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    again.resolve(rewritten);
    await vi.advanceTimersByTimeAsync(0);
    const list = store.get().transcripts.s!;
    expect(list.find((e) => e.id === 'j5')!.content).toBe('row 5, rewritten');
    expect(list).toHaveLength(299);
  });
});

describe('a chat whose last rows came before the workbench mounted', () => {
  function mounted(answer: ChatMessageStored[] | null) {
    host.answered.mockReturnValueOnce(answer);
    const store = createStore(reduce, firstStore('s'));
    const load = transcriptLoader(store, () => undefined);
    return { store, load, ids: () => (store.get().transcripts.s ?? []).map((e) => e.id) };
  }

  it('starts with them and reads the whole journal once they are painted, not its tail', async () => {
    const { store, load, ids } = mounted(TAIL);
    expect(store.get()).toMatchObject({ viewed: 's', loading: false });
    expect(ids()).toEqual(TAIL.map((r) => r.id));
    const whole = deferred<ChatMessageStored[]>();
    host.whole.mockReturnValueOnce(whole.promise);
    load('s');
    expect(host.whole).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(250);
    expect(host.whole).toHaveBeenCalledWith('s');
    whole.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual(JOURNAL.map((r) => r.id));
    expect(host.from).not.toHaveBeenCalled();
    // from then on a read asks for what came after the rows held
    host.from.mockReturnValueOnce(Promise.resolve(JOURNAL.slice(-1)));
    load('s');
    expect(host.from).toHaveBeenCalledWith('s', 'j299');
  });

  it('holds the whole of a short journal: nothing more is read', async () => {
    const { load, ids } = mounted(JOURNAL.slice(0, 40));
    expect(ids()).toHaveLength(40);
    load('s');
    await vi.advanceTimersByTimeAsync(250);
    expect(host.whole).not.toHaveBeenCalled();
    expect(host.from).not.toHaveBeenCalled();
  });

  it('starts loading with no rows when they have not come, and reads them as before', async () => {
    const { store, load, ids } = mounted(null);
    expect(store.get()).toMatchObject({ viewed: 's', loading: true });
    host.last.mockReturnValueOnce(Promise.resolve(TAIL));
    load('s');
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual(TAIL.map((r) => r.id));
  });
});

describe('a long chat read in pages', () => {
  /** The journal's last page: its rows from place 100 on. */
  const LAST: Page = { total: 300, start: 100, rows: JOURNAL.slice(100) };
  const shown = (store: { get(): StoreState }) =>
    withHistory(historyOf('s'), 's', store.get().transcripts.s ?? []).map((e) => (isUnread(e) ? '?' : e.id));
  beforeEach(() => {
    host.paged = true;
  });

  it('opens from its last page with the whole length at once, and reads no whole journal', async () => {
    const { load, ids, store } = setup();
    host.page.mockResolvedValueOnce(LAST);
    load('s');
    await vi.advanceTimersByTimeAsync(0);
    expect(host.page).toHaveBeenCalledWith('s', null, 200);
    expect(ids()).toEqual(LAST.rows.map((r) => r.id));
    expect(shown(store)).toEqual([...Array<string>(100).fill('?'), ...LAST.rows.map((r) => r.id)]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.whole).not.toHaveBeenCalled();
    expect(host.last).not.toHaveBeenCalled();
    // after a turn only what follows the rows held is read
    host.from.mockResolvedValueOnce(JOURNAL.slice(-1));
    load('s');
    expect(host.from).toHaveBeenCalledWith('s', 'j299');
  });

  it('takes the last page read while the page started, once, and keeps a message sent before it came', async () => {
    const { load, ids, sender, store } = setup();
    const ahead = deferred<Page>();
    host.pageAhead.mockReturnValueOnce(ahead.promise);
    load('s');
    void sender.sendNow('hello', 's');
    ahead.resolve(LAST);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.page).not.toHaveBeenCalled();
    expect(ids().slice(0, 200)).toEqual(LAST.rows.map((r) => r.id));
    expect(store.get().transcripts.s!.filter((e) => e.content === 'hello')).toHaveLength(1);
    expect(shown(store)).toHaveLength(301);
  });

  it('starts with the last page read ahead when it came before the workbench mounted, and reads nothing more', async () => {
    host.pageAnswered.mockReturnValueOnce(LAST);
    const store = createStore(reduce, firstStore('s'));
    expect(store.get()).toMatchObject({ viewed: 's', loading: false });
    expect(shown(store)).toHaveLength(300);
    transcriptLoader(store, () => undefined)('s');
    await vi.advanceTimersByTimeAsync(1000);
    for (const f of [host.page, host.whole, host.last, host.from]) expect(f).not.toHaveBeenCalled();
  });

  it('places the rows above the last rows painted first once the last page comes', async () => {
    host.answered.mockReturnValueOnce(TAIL);
    const store = createStore(reduce, firstStore('s'));
    const ahead = deferred<Page>();
    host.pageAhead.mockReturnValueOnce(ahead.promise);
    transcriptLoader(store, () => undefined)('s');
    ahead.resolve(LAST);
    await vi.advanceTimersByTimeAsync(1000);
    expect(historyOf('s')).toMatchObject({ start: 180, firstId: 'j180' });
    expect(shown(store)).toEqual([...Array<string>(100).fill('?'), ...JOURNAL.slice(100).map((r) => r.id)]);
    expect(host.whole).not.toHaveBeenCalled();
  });

  it.each([
    ['the page misses the first row painted (the journal changed)', { total: 50, start: 0, rows: JOURNAL.slice(0, 50) }],
    ['the page cannot be read', null],
  ])('reads the whole journal when %s', async (_, page) => {
    host.answered.mockReturnValueOnce(TAIL);
    const store = createStore(reduce, firstStore('s'));
    host.pageAhead.mockReturnValueOnce(page ? Promise.resolve(page) : Promise.reject(new Error('no pages')));
    host.whole.mockResolvedValueOnce(JOURNAL);
    transcriptLoader(store, () => undefined)('s');
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.whole).toHaveBeenCalledWith('s');
    expect(historyOf('s')).toBeNull();
    expect(shown(store)).toEqual(JOURNAL.map((r) => r.id));
  });

  it('paints from the last rows and reads the whole journal after the paint when the last page cannot be read', async () => {
    const { load, ids } = setup();
    host.page.mockRejectedValueOnce(new Error('no pages'));
    host.last.mockResolvedValueOnce(TAIL);
    host.whole.mockResolvedValueOnce(JOURNAL);
    load('s');
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual(TAIL.map((r) => r.id));
    await vi.advanceTimersByTimeAsync(250);
    expect(ids()).toEqual(JOURNAL.map((r) => r.id));
  });
});

describe('a chat shown again while its reply streams', () => {
  const part = (n: number) => `part ${n} `;
  const parts = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => part(from + i)).join('');
  const stream = (store: ReturnType<typeof setup>['store'], n: number) =>
    store.dispatch({ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a1', text: part(n), done: false, kind: 'assistant' }] });
  const journal = (last: number): ChatMessageStored[] => [
    { id: 'u1', role: 'user', content: 'long' },
    { id: 'a1', role: 'assistant', content: parts(1, last) },
  ];

  // Parts 1 and 2 stream while the chat is shown, 3 and 4 while another one is; the journal holds
  // the reply as the host last snapshotted it: behind the parts sent, or with part 5 not sent yet.
  it.each([
    ['the journal is behind and its read lands before part 5', 3, false],
    ['the journal is behind and part 5 comes before its read lands', 3, true],
    ['the journal already holds part 5 when it comes', 5, false],
  ])('shows every part once when %s', async (_, snapshot, partFirst) => {
    const { store, load } = setup();
    host.last.mockReturnValueOnce(Promise.resolve(journal(0).slice(0, 1)));
    load('s');
    await vi.advanceTimersByTimeAsync(0);
    stream(store, 1);
    stream(store, 2);
    store.dispatch({ type: 'view', sessionId: 'o' });
    stream(store, 3);
    stream(store, 4);
    const read = deferred<ChatMessageStored[]>();
    host.last.mockReturnValueOnce(read.promise);
    store.dispatch({ type: 'view', sessionId: 's' });
    load('s');
    if (partFirst) stream(store, 5);
    read.resolve(journal(snapshot));
    await vi.advanceTimersByTimeAsync(0);
    if (!partFirst) stream(store, 5);
    stream(store, 6);
    const list = store.get().transcripts.s!;
    expect(list.map((e) => e.id)).toEqual(['u1', 'a1']);
    expect(list[1]).toMatchObject({ content: parts(1, 6), streaming: true });
  });
});

describe('a chat the page opens again while its reply streams (a reload mid-turn)', () => {
  const piece = (n: number) => `BETA ${n}. `;
  const pieces = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => piece(from + i)).join('');
  const journal = (last: number): ChatMessageStored[] => [
    { id: 'u1', role: 'user', content: 'slow:9 BETA' },
    { id: 'a1', role: 'assistant', content: pieces(1, last) },
  ];

  /**
   * The page read the chat's last page (the host answers the reply as far as it has come: pieces 1
   * and 2) before it listened to the host's events; pieces 3 and 4 went out before it listened.
   * The page starts with that page when it came before the workbench mounted.
   * The handlers and the loader are the page's own; the host's answers and events are the test's.
   */
  function reloaded(ahead: Page | null = { total: 2, start: 0, rows: journal(2) }) {
    host.paged = true;
    host.pageAnswered.mockReturnValueOnce(ahead);
    host.answered.mockReturnValueOnce(null);
    const store = createStore(reduce, firstStore('s'));
    const load = transcriptLoader(store, (e) => {
      throw e;
    });
    // the workbench's first read of the chat it starts with
    load('s', true);
    const handlers = new Map<string, (payload: unknown) => void>();
    const effects: Partial<SessionEffects> = { loadTranscript: load, runtimeStates: () => Promise.resolve([{ sessionId: 's', state: 'streaming', streamingMessageId: 'a1' }]) };
    const fx = new Proxy(effects, { get: (t, key: string) => (key in t ? t[key as keyof SessionEffects] : () => undefined) }) as SessionEffects;
    subscribeSessionEvents(store, fx, (name, handler) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    });
    // each piece says where it begins in the reply's text
    const stream = (n: number) => handlers.get('session://stream')!({ sessionId: 's', messageId: 'a1', text: piece(n), done: false, kind: 'assistant', at: pieces(1, n - 1).length });
    return { store, stream, reply: () => store.get().transcripts.s!.find((e) => e.id === 'a1')! };
  }

  // the read of the journal that fills what the page missed holds the reply as the host has it
  // when it answers: up to the piece heard, or with a piece not sent yet; the next piece comes
  // before or after the read lands
  it.each([
    ['up to the piece heard, the next piece after it', 5, false],
    ['up to the piece heard, the next piece before it', 5, true],
    ['with the next piece, which comes after it', 6, false],
    ['with the next piece, which comes before it', 6, true],
  ])('shows every piece once, in order, when the read holds the reply %s', async (_, held, nextFirst) => {
    const { stream, reply } = reloaded();
    await vi.advanceTimersByTimeAsync(0);
    const read = deferred<ChatMessageStored[]>();
    host.from.mockReturnValueOnce(read.promise);
    stream(5);
    await vi.advanceTimersByTimeAsync(200);
    // what the page missed is read from the host; meanwhile it shows the pieces it has
    expect(host.from).toHaveBeenCalledWith('s', 'a1');
    expect(reply().content).toBe(pieces(1, 2) + piece(5));
    if (nextFirst) stream(6);
    read.resolve(journal(held).slice(1));
    await vi.advanceTimersByTimeAsync(200);
    if (!nextFirst) stream(6);
    stream(7);
    await vi.advanceTimersByTimeAsync(200);
    expect(reply()).toMatchObject({ content: pieces(1, 7), streaming: true });
    // one read per stretch missed
    expect(host.from).toHaveBeenCalledTimes(1);
  });

  it('fills the stretch when the page read before it listened lands after the first pieces heard', async () => {
    const page = deferred<Page>();
    host.pageAhead.mockReturnValueOnce(page.promise);
    const { stream, reply } = reloaded(null);
    await vi.advanceTimersByTimeAsync(0);
    stream(5);
    await vi.advanceTimersByTimeAsync(200);
    page.resolve({ total: 2, start: 0, rows: journal(2) });
    await vi.advanceTimersByTimeAsync(0);
    expect(reply().content).toBe(pieces(1, 2) + piece(5));
    const read = deferred<ChatMessageStored[]>();
    host.from.mockReturnValueOnce(read.promise);
    stream(6);
    await vi.advanceTimersByTimeAsync(200);
    expect(host.from).toHaveBeenCalledWith('s', 'a1');
    read.resolve(journal(6).slice(1));
    await vi.advanceTimersByTimeAsync(200);
    stream(7);
    await vi.advanceTimersByTimeAsync(200);
    expect(reply()).toMatchObject({ content: pieces(1, 7), streaming: true });
  });
});
