import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessageStored, SessionStatePayload } from '../api/session';
import { createStore } from './externalStore';
import { initialStore, reduce, type StoreState } from './sessionStore';
import { createSender } from './useSendQueue';
import { firstStore, transcriptLoader } from './useSessionView';
import { deferred } from '../testing/deferred';


const host = vi.hoisted(() => ({
  last: vi.fn<(id: string) => Promise<ChatMessageStored[]>>(),
  answered: vi.fn<(id: string) => ChatMessageStored[] | null>(),
  whole: vi.fn<(id: string) => Promise<ChatMessageStored[]>>(),
  from: vi.fn<(id: string, fromId: string) => Promise<ChatMessageStored[]>>(),
  send: vi.fn<(input: { text: string; sessionId: string | null }) => Promise<SessionStatePayload>>(),
  ahead: vi.fn<(id: string) => Promise<ChatMessageStored[]> | null>(),
}));
vi.mock('./journalAhead', () => ({ takeWholeJournalAhead: host.ahead }));
vi.mock('../api/session', () => ({
  FIRST_ROWS: 120,
  sessionMessagesLast: host.last,
  sessionMessagesLastAnswered: host.answered,
  sessionMessages: host.whole,
  sessionMessagesFrom: host.from,
  sessionSend: host.send,
  sessionCreate: () => Promise.reject(new Error('no new chats here')),
  sessionAutoTitle: () => Promise.reject(new Error('no titles here')),
  sessionGetState: () => Promise.resolve({ lastError: null }),
  sessionPendingAskUser: () => Promise.resolve(null),
  sessionPendingPermission: () => Promise.resolve(null),
}));
vi.mock('../host', () => ({ hostLinkState: () => 'up', windowLabel: () => 'main' }));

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
  Object.values(host).forEach((f) => f.mockReset());
  host.send.mockReturnValue(new Promise(() => undefined));
  host.ahead.mockReturnValue(null);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a chat opened from its last rows', () => {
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

  it('takes the whole journal read while the page started, once, instead of asking the host', async () => {
    const { load, ids, sender, store } = setup();
    const ahead = deferred<ChatMessageStored[]>();
    host.ahead.mockReturnValueOnce(ahead.promise);
    const { askWhole } = await openWithTail(load);
    // the user sends before the read ahead has come: the page held no rows when it was asked for
    void sender.sendNow('hello', 's');
    await askWhole();
    expect(host.ahead).toHaveBeenCalledWith('s');
    expect(host.whole).not.toHaveBeenCalled();
    ahead.resolve(JOURNAL);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids().slice(0, 300)).toEqual(JOURNAL.map((r) => r.id));
    expect(store.get().transcripts.s!.filter((e) => e.content === 'hello')).toHaveLength(1);
    expect(ids()).toHaveLength(301);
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
