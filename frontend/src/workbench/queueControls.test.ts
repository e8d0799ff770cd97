import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../host/errors';
import { english } from '../i18n/catalogue';
import en from '../i18n/en';
import { controls } from './queueControls';
import { createStore } from '../ui/externalStore';
import { QUEUE_LIMIT, type QueueItem } from './sendQueue';
import { initialStore, reduce } from './sessionStore';
import { deferred } from '../testing/deferred';

const { interject } = vi.hoisted(() => ({ interject: vi.fn<(input: unknown) => Promise<unknown>>() }));
vi.mock('../api/session', () => ({ sessionInterject: interject }));

const item = (id: string): QueueItem => ({ id, storedDisplay: `text of ${id}`, attachments: [], quotes: [], goalMode: false, createdAt: 0 });
const names = (n: number) => Array.from({ length: n }, (_, i) => `m${i + 1}`);


/** The viewed chat "s" mid-turn with the given queue; the queue and the toasts are read back. */
function panel(ids: string[], sendNow: (text: string, sessionId: string | null) => Promise<boolean> = () => Promise.resolve(true)) {
  const store = createStore(reduce, { ...initialStore, viewed: 's', queues: { s: ids.map(item) } });
  const toasts: string[] = [];
  const c = controls({
    key: 's',
    viewed: 's',
    viewedState: 'streaming',
    items: store.get().queues.s!,
    held: false,
    store,
    sendNow,
    flush: () => undefined,
    showToast: (text) => void toasts.push(text),
    ask: () => Promise.resolve(false),
    t: (key, params) => english(key, params),
  });
  const queued = () => (store.get().queues.s ?? []).map((i) => i.id);
  const userQueues = (id: string) => store.dispatch({ type: 'queue_add', key: 's', item: item(id) });
  const shown = () => (store.get().transcripts.s ?? []).map((m) => `${m.role}: ${m.content}${m.id.startsWith('local-') ? ' (own copy)' : ''}`);
  return { c, store, queued, userQueues, toasts, shown };
}

beforeEach(() => {
  vi.stubGlobal('window', globalThis);
  vi.useFakeTimers();
  interject.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('send now', () => {
  it.each([
    ['the host refuses it', () => Promise.reject(new HostError('session is closed')), `${en['queue.sendNowFailed']} (session is closed)`],
    ['no session answers', () => Promise.resolve(false), en['queue.sendNowFailed']],
  ])('when %s, the item returns to its place in a full queue and nothing is dropped', async (_, outcome, toast) => {
    const send = deferred<boolean>();
    const { c, queued, userQueues, toasts } = panel(names(QUEUE_LIMIT), () => send.promise);
    c.onSendNow('m5');
    expect(queued()).not.toContain('m5');
    // the queue fills up again while the message is on its way
    userQueues('late');
    outcome().then(send.resolve, send.reject);
    await vi.advanceTimersByTimeAsync(0);
    expect(queued()).toEqual([...names(QUEUE_LIMIT), 'late']);
    expect(toasts).toEqual([toast]);
  });
});

describe('steer', () => {
  it.each([
    ['goes through', (d: ReturnType<typeof deferred<unknown>>) => d.resolve(null), ['a', 'c'], [], ['user: text of b (own copy)']],
    [
      'fails',
      (d: ReturnType<typeof deferred<unknown>>) => d.reject(new HostError('turn already ended')),
      ['a', 'b', 'c'],
      [`${en['queue.steerFailed']} (turn already ended)`],
      [],
    ],
  ])('a steer the host answers only after 20 s is not queued again meanwhile, and then %s', async (_, answer, after, failed, rows) => {
    const pending = deferred<unknown>();
    interject.mockReturnValue(pending.promise);
    const { c, queued, toasts, shown } = panel(['a', 'b', 'c']);
    c.onSteer('b');
    expect(interject).toHaveBeenCalledWith(expect.objectContaining({ text: 'text of b', sessionId: 's' }));
    // the steered message shows at once, as a sent one does
    expect(shown()).toEqual(['user: text of b (own copy)']);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(queued()).toEqual(['a', 'c']);
    expect(toasts).toEqual([en['queue.steerPending']]);
    answer(pending);
    await vi.advanceTimersByTimeAsync(0);
    expect(queued()).toEqual(after);
    expect(toasts).toEqual([en['queue.steerPending'], ...failed]);
    expect(shown()).toEqual(rows);
  });

  it("the host's copy of a steered message takes the place of the page's own", () => {
    interject.mockReturnValue(new Promise(() => undefined));
    const { c, store, shown } = panel(['a']);
    c.onSteer('a');
    store.dispatch({
      type: 'user_message',
      sessionId: 's',
      message: { id: 'h1', role: 'user', content: 'text of a' },
      interjection: true,
      now: 0,
    });
    expect(shown()).toEqual(['user: text of a']);
  });
});
