/** The composer queue panel's actions on the viewed chat's send queue. */
import { useMemo } from 'react';
import type { SessionState } from '../api/session';
import { sessionInterject } from '../api/session';
import { errorText } from '../host/errors';
import type { Params, PluralKey } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import type { QueueControls } from './QueuePanel';
import type { ConfirmRequest } from '../ui/Confirm';
import type { Store } from '../ui/externalStore';
import type { Action, StoreState } from './sessionStore';
import * as Q from './sendQueue';

export interface QueueDeps {
  key: string;
  viewed: string | null;
  viewedState: SessionState | null;
  items: Q.QueueItem[];
  held: boolean;
  store: Store<StoreState, Action>;
  sendNow(text: string, sessionId: string | null): Promise<boolean>;
  flush(key: string): void;
  showToast(text: string, ms: number): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  t(key: MessageKey | PluralKey, params?: Params): string;
}

// The controls keep their identity while nothing they show changes, so the composer does not
// render again on every streamed chunk; their callbacks read the store when called.
export function useQueueControls(d: QueueDeps): QueueControls {
  const { key, viewed, viewedState, items, held, store, sendNow, flush, showToast, ask, t } = d;
  return useMemo(
    () => controls({ key, viewed, viewedState, items, held, store, sendNow, flush, showToast, ask, t }),
    [key, viewed, viewedState, items, held, store, sendNow, flush, showToast, ask, t],
  );
}

interface Taken {
  item: Q.QueueItem;
  index: number;
}

/** The controls for one render's values; `useQueueControls` keeps them while those stay the same. */
export function controls(d: QueueDeps): QueueControls {
  const { key, viewed, viewedState, items, held, store, sendNow, flush, showToast, ask, t } = d;
  const { dispatch } = store;
  const queued = () => store.get().queues[key] ?? [];
  /** Takes an item out while it is being sent, remembering its place. */
  const take = (itemId: string): Taken | null => {
    const list = queued();
    const index = list.findIndex((i) => i.id === itemId);
    if (index < 0) return null;
    dispatch({ type: 'queue_remove', key, itemId });
    return { item: list[index]!, index };
  };
  /** Puts an item that did not go out back at its place and says why, in the host's words. */
  const putBack = ({ item, index }: Taken, failed: MessageKey, error: unknown, ms: number) => {
    dispatch({ type: 'queue_restore', key, item, index });
    const why = error === undefined ? '' : errorText(error).slice(0, 160);
    showToast(`${t(failed)}${why ? ` (${why})` : ''}`, ms);
  };
  return {
    items,
    held,
    midTurn: viewedState === 'streaming',
    onRemove: (itemId) => dispatch({ type: 'queue_remove', key, itemId }),
    onMove: (itemId, to) => dispatch({ type: 'queue_move', key, itemId, to }),
    onEdit: (itemId, text) => {
      if (Q.emptyEdit(queued().find((i) => i.id === itemId), text)) return t('queue.emptyText');
      dispatch({ type: 'queue_edit', key, itemId, text });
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
      if (!viewed || !queued().some((i) => i.id === itemId)) return;
      if (viewedState !== 'streaming') return showToast(t('queue.steerOnlyMidTurn'), 3200);
      const taken = take(itemId)!;
      // A slow answer is no failure: the interjection may still reach the agent, so the item
      // returns to the queue only when the host says it did not.
      const timer = window.setTimeout(() => showToast(t('queue.steerPending'), 5200), 20_000);
      const { item } = taken;
      // The message shows at once, as a sent one does, and takes the view down to it (the
      // host's copy replaces it when it comes); a steer that fails takes it away again.
      const localId = `local-steer-${Date.now()}`;
      dispatch({ type: 'local_user', sessionId: viewed, text: item.storedDisplay, id: localId });
      sessionInterject({ text: item.storedDisplay, displayText: item.storedDisplay, attachments: item.attachments, sessionId: viewed })
        .then(
          () => undefined,
          (e: unknown) => {
            dispatch({ type: 'local_drop', sessionId: viewed, id: localId });
            putBack(taken, 'queue.steerFailed', e, 5200);
          },
        )
        .finally(() => window.clearTimeout(timer));
    },
    onClearAll: () => {
      const n = queued().length;
      if (n === 0) return showToast(t('queue.nothingToClear'), 2800);
      void ask({ title: t('queue.clearTitle'), body: t('queue.clearBody', { n }), button: t('queue.clearConfirm') }).then((ok) => {
        if (!ok) return;
        dispatch({ type: 'queue_clear', key });
        showToast(t('queue.cleared', { n }), 2800);
      });
    },
    onRetry: () => {
      dispatch({ type: 'hold', key, on: false });
      flush(key);
    },
  };
}
