import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionState, SessionStatePayload } from '../api/session';
import { format } from '../i18n/catalogue';
import en from '../i18n/en';
import { createStore } from '../ui/externalStore';
import * as prefs from '../ui/prefs';
import { DRAFT_KEY, QUEUE_LIMIT, type QueueItem } from './sendQueue';
import { initialStore, reduce, type StoreState } from './sessionStore';
import { createSender } from './useSendQueue';
import { eventually } from '../testing/eventually';

const host = vi.hoisted(() => ({
  send: vi.fn<(input: { text: string; sessionId: string | null }) => Promise<SessionStatePayload>>(),
  create: vi.fn<(projectId: string | null) => Promise<{ id: string }>>(),
  link: vi.fn(() => 'up'),
}));
vi.mock('../api/session', () => ({
  sessionSend: host.send,
  sessionCreate: host.create,
  sessionAutoTitle: () => Promise.reject(new Error('no titles here')),
  sessionGetState: () => Promise.resolve({ lastError: null }),
}));
vi.mock('../host', () => ({ hostLinkState: host.link }));

const item = (id: string): QueueItem => ({ id, storedDisplay: `text of ${id}`, attachments: [], quotes: [], goalMode: false, createdAt: 0 });
const answer = (sessionId: string | null, state: SessionState = 'streaming') => ({ sessionId, state, streamingMessageId: null }) as SessionStatePayload;

/** The chat "s" shown in the given state with the given queue; toasts and reports are read back. */
function setup(state: SessionState | null, queued: string[] = []) {
  const base: StoreState = { ...initialStore, viewed: 's', queues: queued.length ? { s: queued.map(item) } : {} };
  const store = createStore(reduce, state ? reduce(base, { type: 'state', sessionId: 's', state, now: 0 }) : base);
  const toasts: string[] = [];
  const reports: unknown[] = [];
  const kept: prefs.Unsent[][] = [];
  const sender = createSender({
    store,
    reloadSessions: () => undefined,
    patchSession: () => undefined,
    report: (e) => void reports.push(e),
    showToast: (text) => void toasts.push(text),
    t: (key, params) => format(en[key], params),
    keptUnsent: (list) => void kept.push(list),
  });
  const ids = (key = 's') => (store.get().queues[key] ?? []).map((i) => i.id);
  return { store, sender, toasts, reports, kept, ids };
}

beforeEach(() => {
  const data = new Map<string, string>();
  vi.stubGlobal('window', {
    localStorage: { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) },
  });
  host.send.mockReset();
  host.create.mockReset();
  host.create.mockResolvedValue({ id: 'n1' });
  host.link.mockReturnValue('up');
});

afterEach(() => vi.unstubAllGlobals());

describe('the composer send', () => {
  it('queues a message written mid-turn with its goal switch, and says when the oldest is dropped', () => {
    const { sender, store, ids, toasts } = setup('streaming', Array.from({ length: QUEUE_LIMIT }, (_, i) => `m${i}`));
    store.dispatch({ type: 'hold', key: 's', on: true });
    expect(sender.send('one more', true)).toBe(true);
    expect(host.send).not.toHaveBeenCalled();
    expect(ids()).toHaveLength(QUEUE_LIMIT);
    expect(store.get().queues.s!.at(-1)).toMatchObject({ storedDisplay: 'one more', goalMode: true });
    expect(store.get().held.s).toBeFalsy();
    expect(toasts).toEqual([format(en['queue.full'], { max: QUEUE_LIMIT, n: 1 })]);
  });

  it('neither sends nor queues while a permission prompt waits, and keeps the text in the composer', () => {
    const { sender, ids, toasts } = setup('awaiting_permission');
    expect(sender.send('hello', false)).toBe(false);
    expect(host.send).not.toHaveBeenCalled();
    expect(ids()).toEqual([]);
    expect(toasts).toEqual([en['queue.resolvePermission']]);
  });

  it('queues a message written while another send to the chat is on its way', () => {
    host.send.mockReturnValue(new Promise(() => undefined));
    const { sender, ids } = setup('ready');
    sender.send('first', false);
    sender.send('second', false);
    expect(host.send).toHaveBeenCalledTimes(1);
    expect(ids()).toHaveLength(1);
  });

  it('keeps a message in the page while the host is gone', () => {
    host.link.mockReturnValue('down');
    const { sender, kept } = setup('ready');
    expect(sender.send('while away', false)).toBe(true);
    expect(host.send).not.toHaveBeenCalled();
    expect(prefs.readUnsent()).toMatchObject([{ text: 'while away', sessionId: 's' }]);
    expect(kept).toHaveLength(1);
  });

  it("keeps a new chat's first message when the host goes away during its send", async () => {
    host.send.mockRejectedValue(new Error('host connection closed'));
    const { sender, store } = setup(null);
    store.dispatch({ type: 'view', sessionId: null });
    sender.send('start here', false);
    expect(store.get().draftEcho).toMatchObject({ content: 'start here' });
    await eventually(() => expect(prefs.readUnsent()).toMatchObject([{ text: 'start here', sessionId: null }]));
    expect(store.get().draftEcho).toBeNull();
    expect(store.get().error).toBeNull();
  });

  it("shows a new chat once the host created it, with the draft's queue behind its own", async () => {
    host.send.mockResolvedValue(answer('n1'));
    const { sender, store, ids } = setup(null);
    store.dispatch({ type: 'view', sessionId: null });
    store.dispatch({ type: 'queue_add', key: DRAFT_KEY, item: item('d1') });
    await sender.sendNow('hello', null);
    const s = store.get();
    expect(s.viewed).toBe('n1');
    expect(s.draftEcho).toBeNull();
    expect(s.transcripts.n1).toMatchObject([{ role: 'user', content: 'hello' }]);
    expect(ids('n1')).toEqual(['d1']);
    expect(s.inFlight).toEqual({});
  });

  it("sends a new chat's first message into a chat made for it, never into the connected one", async () => {
    host.send.mockResolvedValue(answer('n1'));
    const { sender, store } = setup('ready');
    store.dispatch({ type: 'view', sessionId: null });
    await sender.sendNow('a new topic', null);
    expect(host.create).toHaveBeenCalledTimes(1);
    expect(host.send.mock.calls.map(([input]) => input.sessionId)).toEqual(['n1']);
    expect(store.get().viewed).toBe('n1');
  });

  it('retries a failed first message in the chat made for it, and makes a fresh one after a success', async () => {
    host.send.mockRejectedValueOnce(new Error('CLI_NOT_FOUND: no agent')).mockResolvedValue(answer('n1'));
    const { sender, store } = setup(null);
    store.dispatch({ type: 'view', sessionId: null });
    await expect(sender.sendNow('try once', null)).rejects.toThrow('CLI_NOT_FOUND');
    expect(store.get().draftEcho).toMatchObject({ content: 'try once' });
    await sender.sendNow('try again', null);
    expect(host.create).toHaveBeenCalledTimes(1);
    host.create.mockResolvedValue({ id: 'n2' });
    host.send.mockResolvedValue(answer('n2'));
    store.dispatch({ type: 'view', sessionId: null });
    await sender.sendNow('another topic', null);
    expect(host.create).toHaveBeenCalledTimes(2);
    expect(host.send.mock.calls.map(([input]) => input.sessionId)).toEqual(['n1', 'n1', 'n2']);
  });
});

describe('a failed send of a new chat', () => {
  it('names the chat made for the message, so that a reconnect retries that chat', async () => {
    host.send.mockRejectedValue(new Error('AGENT_CRASHED: initialize: closed'));
    const { sender, store } = setup(null);
    store.dispatch({ type: 'view', sessionId: null });
    sender.send('my first message', false);
    await eventually(() => expect(store.get().error).not.toBeNull());
    expect(store.get().error?.sessionId).toBe('n1');
    expect(store.get().viewed).toBeNull();
  });
});

describe('the automatic send of the queue', () => {
  it.each<[string, SessionState, () => Promise<SessionStatePayload>, { held: boolean; toasts: string[]; reported: number }]>([
    ['went nowhere on a ready chat', 'ready', () => Promise.resolve(answer(null)), { held: false, toasts: [en['queue.notSent']], reported: 0 }],
    ['went nowhere on an idle chat', 'idle', () => Promise.resolve(answer(null)), { held: true, toasts: [], reported: 0 }],
    ['was refused by the host', 'ready', () => Promise.reject(new Error('session is closed')), { held: false, toasts: [], reported: 1 }],
  ])('a message that %s stays at the front with its text', async (_, state, outcome, want) => {
    host.send.mockImplementation(outcome);
    const { sender, store, ids, toasts, reports } = setup(state, ['a', 'b']);
    sender.flush('s');
    expect(host.send).toHaveBeenCalledWith({ text: 'text of a', sessionId: 's' });
    expect(ids()).toEqual(['b']);
    await eventually(() => expect(ids()).toEqual(['a', 'b']));
    expect(store.get().queues.s![0]!.storedDisplay).toBe('text of a');
    expect(!!store.get().held.s).toBe(want.held);
    expect(toasts).toEqual(want.toasts);
    expect(reports).toHaveLength(want.reported);
  });

  it('sends the queue in the order written, one message per idle chat', async () => {
    host.send.mockResolvedValue(answer('s'));
    const { sender, store, ids } = setup('ready', ['a', 'b', 'c']);
    sender.flush('s');
    sender.flush('s');
    expect(host.send).toHaveBeenCalledTimes(1);
    await eventually(() => expect(store.get().outbox).toEqual({}));
    // the turn that message started ends, and the next one goes
    store.dispatch({ type: 'state', sessionId: 's', state: 'ready', now: 0 });
    sender.flush('s');
    expect(host.send.mock.calls.map(([input]) => input.text)).toEqual(['text of a', 'text of b']);
    expect(ids()).toEqual(['c']);
  });
});
