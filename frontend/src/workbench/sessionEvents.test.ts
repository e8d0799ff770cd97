import { describe, expect, it } from 'vitest';
import type { SessionState } from '../api/session';
import { english } from '../i18n/catalogue';
import { createStore } from '../ui/externalStore';
import type { NotifyRequest } from '../ui/notify';
import { subscribeSessionEvents } from './sessionEvents';
import type { SessionEffects } from './sessionEventContext';
import { initialStore, reduce, type StoreState } from './sessionStore';

const text = english;

/** The handlers over a real store with the chat `viewed` shown; the host's events and the page's effects are fakes. */
function setup(
  viewed: string | null,
  opts: { focused?: boolean; confirm?: boolean; live?: Record<string, SessionState>; runtimeStates?: () => Promise<readonly unknown[]> } = {},
) {
  let base: StoreState = { ...initialStore, viewed };
  for (const [id, state] of Object.entries(opts.live ?? {})) base = reduce(base, { type: 'state', sessionId: id, state, now: 0 });
  const store = createStore(reduce, base);
  const handlers = new Map<string, (payload: unknown) => void>();
  const seen = {
    toasts: [] as string[],
    notified: [] as { req: NotifyRequest; kind: string }[],
    unread: [] as string[],
    loaded: [] as { id: string; content: string | undefined }[],
    asked: 0,
    questions: [] as { title?: string; body: string; button: string }[],
    quits: 0,
    holds: 0,
    activity: [] as unknown[],
    doctor: 0,
    closes: 0,
  };
  const fx: SessionEffects = {
    t: text,
    settings: () => ({}),
    toast: (t) => void seen.toasts.push(t),
    report: (e) => {
      throw e;
    },
    errorMessage: String,
    notify: (req, kind) => void seen.notified.push({ req, kind }),
    focused: () => opts.focused ?? true,
    focusWindow: () => undefined,
    markUnread: (id) => void seen.unread.push(id),
    // what the transcript held when its journal was asked for
    loadTranscript: (id) => void seen.loaded.push({ id, content: store.get().transcripts[id]?.map((e) => e.content).join('') }),
    viewSession: (id) => store.dispatch({ type: 'view', sessionId: id }),
    navigate: () => undefined,
    ask: (question) => {
      seen.asked += 1;
      seen.questions.push(question);
      return Promise.resolve(opts.confirm ?? false);
    },
    retitle: () => undefined,
    // chat "b" of the list is titled, "c" is not
    titleOf: (id) => ({ b: 'Release notes', c: '  ' })[id] ?? null,
    reloadSkills: () => undefined,
    compactStarted: () => null,
    quit: () => Promise.resolve(void (seen.quits += 1)),
    holdQuit: () => Promise.resolve(void (seen.holds += 1)),
    activity: (e) => void seen.activity.push(e),
    openDoctor: () => void (seen.doctor += 1),
    closeTabOrWindow: () => void (seen.closes += 1),
    runtimeStates: opts.runtimeStates,
  };
  // timers that never fire: buffered text lands only where a handler flushes it
  const timers = { setTimeout: () => 0, clearTimeout: () => undefined };
  const stop = subscribeSessionEvents(
    store,
    fx,
    (name, handler) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
    timers,
  );
  const emit = (name: string, payload: unknown) => {
    const handler = handlers.get(name);
    if (!handler) throw new Error(`nobody listens to ${name}`);
    handler(payload);
  };
  return { store, seen, emit, stop, handlers };
}

describe('session events', () => {
  it('marks the chats the host says run a turn when the page starts, a state heard meanwhile standing', async () => {
    let answer: (states: readonly unknown[]) => void = () => undefined;
    const asked = new Promise<readonly unknown[]>((resolve) => (answer = resolve));
    const { store, emit } = setup('a', { live: { d: 'streaming' }, runtimeStates: () => asked });
    // heard before the host's answer came: newer than it
    emit('session://runtime', { sessionId: 'c', state: 'ready' });
    answer([
      { sessionId: 'b', state: 'awaiting_permission' },
      { sessionId: 'c', state: 'streaming' },
      { sessionId: 'd', state: 'ready' },
      { sessionId: 'e', state: 'ready' },
      { sessionId: 'f', state: 'no such state' },
      { state: 'streaming' },
      null,
    ]);
    await asked;
    await Promise.resolve();
    const live = store.get().live;
    expect(live.b?.state).toBe('awaiting_permission');
    expect(live.c?.state).toBe('ready');
    expect(live.d?.state).toBe('streaming');
    expect(live.e).toBeUndefined();
    expect(live.f).toBeUndefined();
  });

  it('takes no states the host answers after the page has stopped listening', async () => {
    const asked = Promise.resolve([{ sessionId: 'b', state: 'streaming' }]);
    const { store, stop } = setup('a', { runtimeStates: () => asked });
    stop();
    await asked;
    await Promise.resolve();
    expect(store.get().live.b).toBeUndefined();
  });

  it.each([
    { name: 'the chat shown, window focused', viewed: 'a', focused: true, unread: [], loaded: ['a'], forced: false },
    { name: 'another chat', viewed: 'a', focused: true, unread: ['b'], loaded: [], forced: true },
    { name: 'the chat shown, window in the background', viewed: 'a', focused: false, unread: ['a'], loaded: ['a'], forced: true },
  ])('a turn ending in $name', ({ viewed, focused, unread, loaded, forced }) => {
    const { seen, emit } = setup(viewed, { focused });
    const chat = unread[0] ?? 'a';
    emit('session://state', { sessionId: chat, state: 'streaming' });
    emit('session://state', { sessionId: chat, state: 'ready' });
    expect(seen.unread).toEqual(unread);
    expect(seen.loaded.map((l) => l.id)).toEqual(loaded);
    expect(seen.notified).toEqual([{ req: expect.objectContaining({ sessionId: chat, forced, tag: `turn-done-${chat}` }), kind: 'turn' }]);
  });

  it('lands the text streamed before a turn ends before the journal is read back', () => {
    const { store, seen, emit } = setup('a');
    emit('session://state', { sessionId: 'a', state: 'streaming' });
    emit('session://stream', { sessionId: 'a', messageId: 'm1', text: 'Hello ' });
    emit('session://stream', { sessionId: 'a', messageId: 'm1', text: 'world' });
    // nothing flushed yet: the text waits for its frame
    expect(store.get().transcripts.a ?? []).toEqual([]);
    emit('session://state', { sessionId: 'a', state: 'ready' });
    expect(seen.loaded).toEqual([{ id: 'a', content: 'Hello world' }]);
    expect(store.get().live.a?.state).toBe('ready');
  });

  it('reads the journal back at the end of a stopped turn it heard of only by its text', () => {
    // a page reloaded mid-turn: no state of the chat heard, its reply streaming on; a piece that
    // comes after the stop is shown as the stop's
    const { store, seen, emit } = setup('a');
    const piece = (text: string) => {
      emit('session://stream', { sessionId: 'a', messageId: 'm1', text });
      emit('session://stream', { sessionId: 'a', messageId: 'm1', text: '' });
    };
    piece('part 7 ');
    store.dispatch({ type: 'stop', sessionId: 'a' });
    piece('part 8 ');
    emit('session://state', { sessionId: 'a', state: 'ready' });
    expect(seen.loaded.map((l) => l.id)).toEqual(['a']);
  });

  it('shows a finished tool step below the text streamed before it', () => {
    const { store, emit } = setup('a');
    emit('session://state', { sessionId: 'a', state: 'streaming' });
    emit('session://stream', { sessionId: 'a', messageId: 'm1', text: 'Let me look.' });
    emit('session://tool', { sessionId: 'a', toolCallId: 't1', title: 'ls', kind: 'execute', status: 'completed' });
    const rows = (store.get().transcripts.a ?? []).map((e) => (e.tool ? `tool ${e.tool.toolCallId}` : e.content));
    expect(rows).toEqual(['Let me look.', 'tool t1']);
  });

  // the request follows the text at once, before the text's frame: the text is no longer being written
  it.each([
    { gate: 'session://permission', payload: { rpcId: 7, toolCall: { toolCallId: 't1' } } },
    { gate: 'session://ask_user', payload: { rpcId: 8, questions: [{ question: 'Which?', header: 'Pick', options: [{ label: 'x' }] }] } },
    { gate: 'session://plan', payload: { rpcId: 9, entries: [{ content: 'step', status: 'pending' }] } },
  ])('ends the writing of the text before a $gate the agent then waits on', ({ gate, payload }) => {
    const { store, emit } = setup('a');
    emit('session://state', { sessionId: 'a', state: 'streaming' });
    emit('session://stream', { sessionId: 'a', messageId: 'm1', text: 'Before I go on:' });
    emit(gate, { ...payload, sessionId: 'a' });
    const rows = store.get().transcripts.a ?? [];
    expect(rows.map((e) => [e.content, !!e.streaming])).toEqual([['Before I go on:', false]]);
  });

  it('shows the files of a message steered in after its turn has ended', () => {
    // the journal was read back at the turn's end, before the steered message was told
    const { store, emit } = setup('a');
    emit('session://state', { sessionId: 'a', state: 'streaming' });
    emit('session://state', { sessionId: 'a', state: 'ready' });
    const attachment = { path: '/data/media/sketch.png', name: 'Sketch.png', isDir: false };
    emit('session://interjection', { sessionId: 'a', message: { id: 'u2', role: 'user', content: 'like this sketch', attachments: [attachment] }, postStreamMessageId: null });
    expect(store.get().transcripts.a?.find((e) => e.id === 'u2')?.attachments).toEqual([attachment]);
  });

  // what the host never sends in these fields: the handlers leave the chat as it was
  it.each([
    ['a state word outside the set', 'session://state', { sessionId: 'a', state: 'Streaming' }],
    ['a state that is no text', 'session://runtime', { sessionId: 'a', state: 3 }],
    ['a message whose id is no text', 'session://user_message', { sessionId: 'a', message: { id: 7, role: 'user', content: 'hi' }, streamMessageId: null }],
    ['a payload that is no record', 'session://interjection', 'a message'],
  ])('ignores %s', (_what, name, payload) => {
    const { store, emit } = setup('a', { live: { a: 'ready' } });
    emit(name, payload);
    expect(store.get().live.a?.state).toBe('ready');
    expect(store.get().transcripts.a ?? []).toEqual([]);
  });

  it("a repeated report of a turn's end is no second end", () => {
    const { seen, emit } = setup('b');
    emit('session://state', { sessionId: 'a', state: 'streaming' });
    emit('session://state', { sessionId: 'a', state: 'ready' });
    // a repeated report of the end is no second turn
    emit('session://state', { sessionId: 'a', state: 'ready' });
    expect(seen.unread).toEqual(['a']);
    expect(seen.notified).toHaveLength(1);
  });

  const permission = { gate: 'session://permission', payload: { rpcId: 7 } };
  const question = { gate: 'session://ask_user', payload: { rpcId: 8, questions: [{ question: 'Which?', header: 'Pick', options: [{ label: 'x' }] }] } };
  it.each([
    { ...permission, other: 'b', own: 'perm-a', tag: 'perm-bg-b', toast: text('toast.permissionIn', { title: 'Release notes' }) },
    { ...permission, other: 'c', own: 'perm-a', tag: 'perm-bg-c', toast: text('toast.permissionBackground') },
    { ...permission, other: 'd', own: 'perm-a', tag: 'perm-bg-d', toast: text('toast.permissionBackground') },
    { ...question, other: 'b', own: 'ask-a', tag: 'ask-bg-b', toast: text('toast.questionIn', { title: 'Release notes' }) },
    { ...question, other: 'd', own: 'ask-a', tag: 'ask-bg-d', toast: text('toast.questionBackground') },
  ])('$gate of another chat ($other) is told in a toast naming it, of the chat shown only notified', ({ gate, payload, other, own, tag, toast }) => {
    const { seen, emit } = setup('a');
    emit(gate, { ...payload, sessionId: 'a' });
    expect(seen.toasts).toEqual([]);
    emit(gate, { ...payload, sessionId: other });
    expect(seen.toasts).toEqual([toast]);
    expect(seen.notified.map((n) => n.req.tag)).toEqual([own, tag]);
  });

  it("leaves the chat shown alone on events that name another chat", () => {
    const { store, seen, emit } = setup('a', { live: { a: 'streaming' } });
    emit('session://retry', { sessionId: 'b', attempt: 2, maxRetries: 5, reason: 'overloaded' });
    emit('session://journal_reconciled', { sessionId: 'b' });
    emit('session://stream_stall', { sessionId: 'b', stallSeconds: 30 });
    emit('session://turn_empty_run', { sessionId: 'b' });
    expect(store.get().retry).toBeNull();
    expect(store.get().stall).toBeNull();
    expect(seen.loaded).toEqual([]);
    expect(seen.toasts).toEqual([]);
    emit('session://retry', { sessionId: 'a', attempt: 2, maxRetries: 5, reason: 'overloaded' });
    expect(store.get().retry).toMatchObject({ attempt: 2, max: 5 });
  });

  it('a restart for new settings is told in a toast, one after an unanswered stop only in its chat', () => {
    const { seen, emit } = setup('a');
    emit('session://agent_soft_respawn', { reason: 'stop_unanswered' });
    expect(seen.toasts).toEqual([]);
    emit('session://agent_soft_respawn', { reason: 'settings' });
    expect(seen.toasts).toEqual([text('toast.softRespawn')]);
  });

  it('a follow-up queued by the host for another chat says so', () => {
    const { store, seen, emit } = setup('a');
    emit('session://send_queue', { sessionId: 'b', itemId: 'q1', prompt: 'next step' });
    expect(store.get().queues.b?.map((q) => q.id)).toEqual(['q1']);
    expect(seen.toasts).toEqual([text('queue.otherChat', { preview: 'next step' })]);
    emit('session://send_queue_take', { sessionId: 'b', itemId: 'q1' });
    expect(store.get().queues.b ?? []).toEqual([]);
  });

  it.each([
    { name: 'with no turn running quits at once', live: {} as Record<string, SessionState>, confirm: false, asked: 0, holds: 0, quits: 1 },
    { name: 'with a turn running asks and stays when refused', live: { a: 'streaming' as const }, confirm: false, asked: 1, holds: 1, quits: 0 },
    { name: 'with a turn running quits once confirmed', live: { a: 'streaming' as const }, confirm: true, asked: 1, holds: 1, quits: 1 },
  ])('closing the window $name', async ({ live, confirm, asked, holds, quits }) => {
    const { seen, emit } = setup('a', { live, confirm });
    emit('app://close-requested', {});
    await Promise.resolve();
    await Promise.resolve();
    expect({ asked: seen.asked, holds: seen.holds, quits: seen.quits }).toEqual({ asked, holds, quits });
  });

  it('asks before quitting with the number of chats still running, in words', async () => {
    const { seen, emit } = setup('a', { live: { a: 'streaming', b: 'awaiting_permission', c: 'ready' } });
    emit('app://close-requested', {});
    await Promise.resolve();
    expect(seen.questions).toEqual([
      { title: text('quit.title'), body: '2 sessions are still running. Quitting will stop in-progress agent work.', button: text('quit.confirm') },
    ]);
  });

  it('ends every subscription it made', () => {
    const { stop, handlers } = setup('a');
    expect(handlers.size).toBeGreaterThan(20);
    stop();
    expect(handlers.size).toBe(0);
  });
});
