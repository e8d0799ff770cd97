/** Per-chat send queues: messages written during a turn wait here and go out in order when it ends. */

export const QUEUE_LIMIT = 20;
export const DRAFT_KEY = '__draft__';

export interface QueueItem {
  id: string;
  storedDisplay: string;
  attachments: unknown[];
  quotes: unknown[];
  goalMode: boolean;
  createdAt: number;
  source?: 'external';
}

export type Queues = Record<string, QueueItem[]>;

export function newItemId(random: () => string | null = () => globalThis.crypto?.randomUUID?.() ?? null, now = Date.now()): string {
  const uuid = random();
  if (uuid) return `q-${uuid}`;
  const tail = Array.from({ length: 9 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `q-${now}-${tail}`;
}

function put(queues: Queues, key: string, items: QueueItem[]): Queues {
  const next = { ...queues };
  if (items.length === 0) delete next[key];
  else next[key] = items;
  return next;
}

/** How many items one more item in the chat's queue pushes out. */
export function overflow(queues: Queues, key: string): number {
  return Math.max(0, (queues[key]?.length ?? 0) + 1 - QUEUE_LIMIT);
}

/** Appends an item; the oldest beyond the limit are dropped and counted. */
export function enqueue(queues: Queues, key: string, item: QueueItem): { queues: Queues; dropped: number } {
  const dropped = overflow(queues, key);
  return { queues: put(queues, key, [...(queues[key] ?? []), item].slice(dropped)), dropped };
}

export interface HostQueueEvent {
  sessionId?: string | null;
  itemId?: string | null;
  prompt?: string | null;
  createdAt?: number | null;
}

/** A follow-up the host queued; null when it is refused (no session, a draft, no text, a known id). */
export function enqueueExternal(
  queues: Queues,
  event: HostQueueEvent,
  now: number,
): { queues: Queues; dropped: number; sessionId: string; prompt: string } | null {
  const sessionId = (event.sessionId ?? '').trim();
  const itemId = (event.itemId ?? '').trim();
  const prompt = (event.prompt ?? '').trim();
  if (!sessionId || sessionId === DRAFT_KEY || !itemId || !prompt) return null;
  if (Object.values(queues).some((items) => items.some((i) => i.id === itemId))) return null;
  const item: QueueItem = {
    id: itemId,
    storedDisplay: prompt,
    attachments: [],
    quotes: [],
    goalMode: false,
    createdAt: typeof event.createdAt === 'number' ? event.createdAt : now,
    source: 'external',
  };
  return { ...enqueue(queues, sessionId, item), sessionId, prompt };
}

/** Removes an item the host withdrew, from one chat or from all of them. */
export function takeItem(queues: Queues, itemId: string, sessionId?: string | null): Queues {
  let next = queues;
  for (const key of Object.keys(queues)) {
    if (sessionId && key !== sessionId) continue;
    const items = queues[key]!;
    if (items.some((i) => i.id === itemId)) next = put(next, key, items.filter((i) => i.id !== itemId));
  }
  return next;
}

/** Moves the draft chat's items behind the ones already queued for its new session. */
export function adoptDraft(queues: Queues, sessionId: string): Queues {
  const draft = queues[DRAFT_KEY];
  if (!draft) return queues;
  const merged = [...(queues[sessionId] ?? []), ...draft];
  const dropped = Math.max(0, merged.length - QUEUE_LIMIT);
  return put(put(queues, DRAFT_KEY, []), sessionId, merged.slice(dropped));
}

/** Takes the head item for sending; an external head blocks the page's own sending. */
export function takeHead(queues: Queues, key: string): { queues: Queues; item: QueueItem } | null {
  const items = queues[key] ?? [];
  const head = items[0];
  if (!head || head.source === 'external') return null;
  return { queues: put(queues, key, items.slice(1)), item: head };
}

/** Puts an unsent item back at the front; items beyond the limit are dropped from the back. */
export function requeueFront(queues: Queues, key: string, item: QueueItem): { queues: Queues; dropped: number } {
  const dropped = overflow(queues, key);
  return { queues: put(queues, key, [item, ...(queues[key] ?? [])].slice(0, QUEUE_LIMIT)), dropped };
}

/**
 * Puts an item that failed to go out back where it stood (or at the end, when the queue has
 * since shrunk). The limit is not applied: the user queued it, so nothing is dropped for it.
 */
export function restoreItem(queues: Queues, key: string, item: QueueItem, index: number): Queues {
  const items = (queues[key] ?? []).filter((i) => i.id !== item.id);
  items.splice(Math.max(0, Math.min(items.length, index)), 0, item);
  return put(queues, key, items);
}

/** Empties the chat's queue. */
export function clear(queues: Queues, key: string): Queues {
  return put(queues, key, []);
}

export function removeItem(queues: Queues, key: string, itemId: string): Queues {
  return put(queues, key, (queues[key] ?? []).filter((i) => i.id !== itemId));
}

/** Moves an item to a position, clamped to the list. */
export function moveItem(queues: Queues, key: string, itemId: string, to: number): Queues {
  const items = [...(queues[key] ?? [])];
  const from = items.findIndex((i) => i.id === itemId);
  if (from < 0) return queues;
  const [item] = items.splice(from, 1);
  const at = Math.max(0, Math.min(items.length, to));
  items.splice(at, 0, item!);
  return put(queues, key, items);
}

/** Whether a text is refused for an item: an empty one is, unless the item carries attachments. */
export function emptyEdit(item: QueueItem | undefined, text: string): boolean {
  return !!item && text.trim() === '' && item.attachments.length === 0;
}

/** Edits an item's text; an empty text is refused unless the item carries attachments. */
export function editItem(queues: Queues, key: string, itemId: string, text: string): Queues | 'empty' {
  const items = queues[key] ?? [];
  const item = items.find((i) => i.id === itemId);
  if (!item) return queues;
  if (emptyEdit(item, text)) return 'empty';
  return put(queues, key, items.map((i) => (i.id === itemId ? { ...i, storedDisplay: text } : i)));
}

export type ComposerRoute = 'send' | 'queue' | 'blocked';

/** What a send from the composer does in the viewed chat's state. */
export function routeSend(state: string | null | undefined): ComposerRoute {
  if (state === 'streaming') return 'queue';
  if (state === 'awaiting_permission') return 'blocked';
  return 'send';
}

export interface FlushCheck {
  state: string | null | undefined;
  connecting: boolean;
  inFlight: boolean;
  hold: boolean;
  queued: number;
}

/** Whether an automatic send may start now. */
export function mayFlush(c: FlushCheck): boolean {
  if (c.connecting || c.inFlight || c.hold || c.queued === 0) return false;
  return c.state !== 'streaming' && c.state !== 'awaiting_permission' && c.state !== 'connecting';
}

export function preview(text: string): string {
  return text.length > 48 ? `${text.slice(0, 48)}…` : text;
}
