import { describe, expect, it } from 'vitest';
import en from '../i18n/en';
import { format } from '../i18n/catalogue';
import {
  DRAFT_KEY,
  adoptDraft,
  editItem,
  enqueue,
  enqueueExternal,
  mayFlush,
  moveItem,
  requeueFront,
  routeSend,
  takeHead,
  takeItem,
  type QueueItem,
  type Queues,
} from './sendQueue';

const item = (id: string, over: Partial<QueueItem> = {}): QueueItem => ({
  id,
  storedDisplay: id,
  attachments: [],
  quotes: [],
  goalMode: false,
  createdAt: 0,
  ...over,
});
const ids = (q: Queues, key: string) => (q[key] ?? []).map((i) => i.id);

describe('adding', () => {
  it.each([
    ['streaming', 'queue'],
    ['awaiting_permission', 'blocked'],
    ['ready', 'send'],
    ['idle', 'send'],
    [null, 'send'],
  ])('a send while %s goes to %s', (state, route) => {
    expect(routeSend(state)).toBe(route);
  });

  it('drops the oldest item past 20 and says so', () => {
    let q: Queues = {};
    for (let i = 1; i <= 20; i += 1) q = enqueue(q, 's', item(`m${i}`)).queues;
    const { queues, dropped } = enqueue(q, 's', item('m21'));
    expect(dropped).toBe(1);
    expect(ids(queues, 's')).toHaveLength(20);
    expect(ids(queues, 's')[0]).toBe('m2');
    expect(format(en['queue.full'], { max: 20, n: dropped })).toBe('Queue full (20) — dropped 1 oldest');
  });

  it.each([
    ['a draft chat', { sessionId: DRAFT_KEY, itemId: 'h2', prompt: 'x' }],
    ['no session', { sessionId: ' ', itemId: 'h2', prompt: 'x' }],
    ['a blank prompt', { sessionId: 's', itemId: 'h2', prompt: '  ' }],
    ['an id already queued anywhere', { sessionId: 's', itemId: 'h1', prompt: 'x' }],
  ])('refuses a host item for %s', (_, event) => {
    const q = enqueue({}, 'other', item('h1')).queues;
    expect(enqueueExternal(q, event, 5)).toBeNull();
  });

  it('keeps a host item as external and withdraws it on the host event', () => {
    const added = enqueueExternal({}, { sessionId: 's', itemId: 'h1', prompt: ' follow up ' }, 5)!;
    expect(added.queues.s![0]).toMatchObject({ id: 'h1', storedDisplay: 'follow up', source: 'external', createdAt: 5 });
    expect(takeItem(added.queues, 'h1')).toEqual({});
    expect(ids(takeItem(added.queues, 'h1', 'elsewhere'), 's')).toEqual(['h1']);
  });

  it('sends draft items after the ones already queued for the new session', () => {
    let q = enqueue({}, 's', item('old')).queues;
    q = enqueue(q, DRAFT_KEY, item('d1')).queues;
    q = enqueue(q, DRAFT_KEY, item('d2')).queues;
    q = adoptDraft(q, 's');
    expect(ids(q, 's')).toEqual(['old', 'd1', 'd2']);
    expect(q[DRAFT_KEY]).toBeUndefined();
  });
});

describe('sending', () => {
  it('sends three messages written during one turn in order, one per finished turn', () => {
    let q: Queues = {};
    for (const id of ['a', 'b', 'c']) q = enqueue(q, 's', item(id)).queues;
    const sent: string[] = [];
    while (mayFlush({ state: 'ready', connecting: false, inFlight: false, hold: false, queued: q.s?.length ?? 0 })) {
      const taken = takeHead(q, 's')!;
      q = taken.queues;
      sent.push(taken.item.id);
      // the sent message starts a turn: nothing more goes out until it ends
      expect(mayFlush({ state: 'streaming', connecting: false, inFlight: false, hold: false, queued: q.s?.length ?? 0 })).toBe(false);
    }
    expect(sent).toEqual(['a', 'b', 'c']);
  });

  it('is blocked by a host item at the head until the host withdraws it', () => {
    let q = enqueueExternal({}, { sessionId: 's', itemId: 'h', prompt: 'host' }, 0)!.queues;
    q = enqueue(q, 's', item('mine')).queues;
    expect(takeHead(q, 's')).toBeNull();
    expect(takeHead(takeItem(q, 'h'), 's')!.item.id).toBe('mine');
  });

  it.each([
    ['connecting', { connecting: true }],
    ['a send in flight', { inFlight: true }],
    ['the hold', { hold: true }],
    ['an empty queue', { queued: 0 }],
    ['awaiting permission', { state: 'awaiting_permission' }],
  ])('waits while %s', (_, over) => {
    expect(mayFlush({ state: 'idle', connecting: false, inFlight: false, hold: false, queued: 1, ...over })).toBe(false);
  });

  it('puts an unsent item back in front, dropping from the back of a full queue', () => {
    let q: Queues = {};
    for (let i = 1; i <= 20; i += 1) q = enqueue(q, 's', item(`m${i}`)).queues;
    const { queues, dropped } = requeueFront(q, 's', item('back'));
    expect(dropped).toBe(1);
    expect(ids(queues, 's')[0]).toBe('back');
    expect(ids(queues, 's')).not.toContain('m20');
  });
});

describe('managing', () => {
  const q = enqueue(enqueue(enqueue({}, 's', item('a')).queues, 's', item('b')).queues, 's', item('c', { attachments: [1] })).queues;

  it.each([
    ['c', 0, ['c', 'a', 'b']],
    ['a', 99, ['b', 'c', 'a']],
    ['b', -5, ['b', 'a', 'c']],
  ])('moves %s to %d (clamped)', (id, to, expected) => {
    expect(ids(moveItem(q, 's', id, to), 's')).toEqual(expected);
  });

  it('refuses an empty text unless the item has attachments', () => {
    expect(editItem(q, 's', 'a', '  ')).toBe('empty');
    const edited = editItem(q, 's', 'c', '') as Queues;
    expect(edited.s![2]!.storedDisplay).toBe('');
  });
});
