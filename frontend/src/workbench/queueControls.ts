/** The composer queue panel's actions on the viewed chat's send queue. */
import { useMemo } from 'react';
import type { SessionState } from '../api/session';
import { sessionInterject } from '../api/session';
import { errorText } from '../host/errors';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import type { QueueControls } from './Composer';
import type { ConfirmRequest } from './Confirm';
import * as Q from './sendQueue';

export interface QueueDeps {
  key: string;
  viewed: string | null;
  viewedState: SessionState | null;
  queueItems: Q.QueueItem[];
  held: Record<string, boolean>;
  queuesRef: { current: Q.Queues };
  heldRef: { current: Record<string, boolean> };
  setQueues(next: Q.Queues | ((q: Q.Queues) => Q.Queues)): void;
  setHeld(f: (h: Record<string, boolean>) => Record<string, boolean>): void;
  sendNow(text: string, sessionId: string | null): Promise<boolean>;
  flush(key: string): void;
  showToast(text: string, ms: number): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  t(key: MessageKey, params?: Params): string;
}

// no state of its own: its callbacks read the refs when called. The controls keep their identity
// while nothing they show changes, so the composer does not render again on every streamed chunk.
export function useQueueControls(d: QueueDeps): QueueControls {
  const { key, viewed, viewedState, queueItems, held, queuesRef, heldRef, setQueues, setHeld, sendNow, flush, showToast, ask, t } = d;
  const isHeld = !!held[key];
  return useMemo(
    () => controls({ key, viewed, viewedState, queueItems, isHeld, queuesRef, heldRef, setQueues, setHeld, sendNow, flush, showToast, ask, t }),
    [key, viewed, viewedState, queueItems, isHeld, queuesRef, heldRef, setQueues, setHeld, sendNow, flush, showToast, ask, t],
  );
}

interface Taken {
  item: Q.QueueItem;
  index: number;
}

/** The controls for one render's values; `useQueueControls` keeps them while those stay the same. */
export function controls(d: Omit<QueueDeps, 'held'> & { isHeld: boolean }): QueueControls {
  const { key, viewed, viewedState, queueItems, isHeld, queuesRef, heldRef, setQueues, setHeld, sendNow, flush, showToast, ask, t } = d;
  /** Takes an item out while it is being sent, remembering its place. */
  const take = (itemId: string): Taken | null => {
    const items = queuesRef.current[key] ?? [];
    const index = items.findIndex((i) => i.id === itemId);
    if (index < 0) return null;
    setQueues((q) => Q.removeItem(q, key, itemId));
    return { item: items[index]!, index };
  };
  /** Puts an item that did not go out back at its place and says why, in the host's words. */
  const putBack = ({ item, index }: Taken, failed: MessageKey, error: unknown, ms: number) => {
    setQueues((q) => Q.restoreItem(q, key, item, index));
    const why = error === undefined ? '' : errorText(error).slice(0, 160);
    showToast(`${t(failed)}${why ? ` (${why})` : ''}`, ms);
  };
  return {
  items: queueItems,
  held: isHeld,
  midTurn: viewedState === 'streaming',
  onRemove: (itemId) => setQueues((q) => Q.removeItem(q, key, itemId)),
  onMove: (itemId, to) => setQueues((q) => Q.moveItem(q, key, itemId, to)),
  onEdit: (itemId, text) => {
    const next = Q.editItem(queuesRef.current, key, itemId, text);
    if (next === 'empty') return t('queue.emptyText');
    setQueues(next);
    return null;
  },
  onSendNow: (itemId) => {
    const taken = take(itemId);
    if (!taken) return;
    sendNow(taken.item.storedDisplay, viewed).then(
      (sent) => {
        if (!sent) putBack(taken, 'queue.sendNowFailed', undefined, 4200);
      },
      (e: unknown) => putBack(taken, 'queue.sendNowFailed', e, 5200),
    );
  },
  onSteer: (itemId) => {
    if (!viewed || !queuesRef.current[key]?.some((i) => i.id === itemId)) return;
    if (viewedState !== 'streaming') return showToast(t('queue.steerOnlyMidTurn'), 3200);
    const taken = take(itemId)!;
    // A slow answer is no failure: the interjection may still reach the agent, so the item
    // returns to the queue only when the host says it did not.
    const timer = window.setTimeout(() => showToast(t('queue.steerPending'), 5200), 20_000);
    const { item } = taken;
    sessionInterject({ text: item.storedDisplay, displayText: item.storedDisplay, attachments: item.attachments, sessionId: viewed })
      .then(
        () => undefined,
        (e: unknown) => putBack(taken, 'queue.steerFailed', e, 5200),
      )
      .finally(() => window.clearTimeout(timer));
  },
  onClearAll: () => {
    const n = queuesRef.current[key]?.length ?? 0;
    if (n === 0) return showToast(t('queue.nothingToClear'), 2800);
    void ask({ title: t('queue.clearTitle'), body: t('queue.clearBody', { n }), button: t('queue.clearConfirm') }).then((ok) => {
      if (!ok) return;
      setQueues((q) => {
        const next = { ...q };
        delete next[key];
        return next;
      });
      showToast(t('queue.cleared', { n }), 2800);
    });
  },
  onRetry: () => {
    setHeld((h) => ({ ...h, [key]: false }));
    heldRef.current = { ...heldRef.current, [key]: false };
    flush(key);
  },
};
}
