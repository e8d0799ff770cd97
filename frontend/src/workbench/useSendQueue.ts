/**
 * Sending from the composer: a message goes to the host at once, waits in the chat's queue while
 * a turn runs, or waits in the page's storage while the host is gone. The queue itself lives in
 * the session store; this hook makes the host calls its actions stand for.
 */
import { useEffect, useMemo, useState } from 'react';
import { sessionAutoTitle, sessionCreate, sessionGetState, sessionSend, type SessionRow } from '../api/session';
import type { Attachment } from '../files/mediaApi';
import { hostLinkState } from '../host';
import { isConnectionLoss } from '../host/link';
import type { Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import type { QueueControls } from './QueuePanel';
import type { ConfirmRequest } from '../ui/Confirm';
import { withCause } from './errorDeck';
import type { Store } from '../ui/externalStore';
import * as prefs from '../ui/prefs';
import { useQueueControls } from './queueControls';
import * as Q from './sendQueue';
import type { Action, StoreState } from './sessionStore';

export interface SendDeps {
  store: Store<StoreState, Action>;
  /** The store's state of this render. */
  state: StoreState;
  /** Whether the start-up lists are in and the host is reachable, so that kept messages may go. */
  ready: boolean;
  reloadSessions(): unknown;
  patchSession(id: string, patch: Partial<SessionRow>): void;
  report(error: unknown): void;
  showToast(text: string, ms: number): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  t(key: MessageKey, params?: Params): string;
}

export interface SendQueue {
  /** Sends one message now; answers whether anything was sent. */
  sendNow(text: string, sessionId: string | null, attachments?: Attachment[]): Promise<boolean>;
  /** The composer's send into the viewed chat; answers false when the text must stay in the composer. */
  send(text: string, goalMode: boolean, attachments?: Attachment[]): boolean;
  /** The queue panel of the viewed chat. */
  controls: QueueControls;
  /** Messages kept while the host was gone. */
  unsent: prefs.Unsent[];
  /** The store's queues in the shape the host event handlers write them. */
  events: {
    queuesRef: { current: Q.Queues };
    setQueues(queues: Q.Queues): void;
    setHeld(update: (held: Record<string, boolean>) => Record<string, boolean>): void;
  };
}

const NO_ITEMS: Q.QueueItem[] = [];
const FLUSH_DELAY_MS = 40;

export interface SenderDeps {
  store: Store<StoreState, Action>;
  reloadSessions(): unknown;
  patchSession(id: string, patch: Partial<SessionRow>): void;
  report(error: unknown): void;
  showToast(text: string, ms: number): void;
  t(key: MessageKey, params?: Params): string;
  /** Told of the messages kept in the page's storage while the host is gone. */
  keptUnsent(list: prefs.Unsent[]): void;
}

export interface Sender {
  sendNow(text: string, sessionId: string | null, attachments?: Attachment[]): Promise<boolean>;
  send(text: string, goalMode: boolean, attachments?: Attachment[]): boolean;
  flush(key: string): void;
}

/** The host calls behind the store's queue actions; `useSendQueue` keeps one while its deps stay. */
export function createSender(d: SenderDeps): Sender {
  const { store, reloadSessions, patchSession, report, showToast, t, keptUnsent } = d;
  const { dispatch, get } = store;
  // The chat made for a new chat's message whose send failed: the next try goes there, so that
  // retries leave no empty chats behind.
  let madeForDraft: string | null = null;

  const sendNow = async (text: string, sessionId: string | null, attachments: Attachment[] = []): Promise<boolean> => {
    const key = sessionId ?? Q.DRAFT_KEY;
    const localId = `local-${Date.now()}`;
    // The chat's first message titles it (a placeholder title only; the host decides).
    const first = !sessionId || !(get().transcripts[sessionId] ?? []).some((m) => m.role === 'user');
    dispatch({ type: 'send_begin', key });
    if (sessionId) dispatch({ type: 'local_user', sessionId, text, id: localId });
    // a new chat has no transcript until the host has created it: the message shows meanwhile,
    // and stays shown when the send fails, so that it is not lost
    else dispatch({ type: 'draft_echo', entry: { id: localId, role: 'user', content: text } });
    try {
      // A send without a chat id goes to the connected chat: a new chat is made first, so that
      // its message opens a chat of its own.
      let target = sessionId;
      if (!target) {
        target = madeForDraft ?? (await sessionCreate(null)).id;
        madeForDraft = target;
      }
      const answer = await sessionSend(attachments.length > 0 ? { text, sessionId: target, attachments } : { text, sessionId: target });
      const id = answer?.sessionId ?? null;
      if (!sessionId && id) madeForDraft = null;
      if (first && id) {
        void sessionAutoTitle(id, text).then(
          (meta) => patchSession(meta.id, { title: meta.title }),
          () => undefined,
        );
      }
      if (!sessionId && id) {
        dispatch({ type: 'view', sessionId: id, keep: true });
        dispatch({ type: 'local_user', sessionId: id, text, id: localId });
        dispatch({ type: 'state', sessionId: id, state: answer.state, streamingMessageId: answer.streamingMessageId, now: Date.now() });
        dispatch({ type: 'queue_adopt_draft', sessionId: id });
        void reloadSessions();
      } else if (id && answer?.state) {
        dispatch({ type: 'state', sessionId: id, state: answer.state, streamingMessageId: answer.streamingMessageId, now: Date.now() });
      }
      return id !== null;
    } finally {
      dispatch({ type: 'send_end', key });
    }
  };

  const dropToast = (dropped: number, ms: number) => {
    if (dropped > 0) showToast(t('queue.full', { max: Q.QUEUE_LIMIT, n: dropped }), ms);
  };

  const send = (text: string, goalMode: boolean, attachments: Attachment[] = []) => {
    const s = get();
    const id = s.viewed;
    const key = id ?? Q.DRAFT_KEY;
    const route = Q.routeSend(id ? s.live[id]?.state : null);
    if (route === 'blocked') {
      showToast(t('queue.resolvePermission'), 2800);
      return false;
    }
    dispatch({ type: 'hold', key, on: false });
    if (route === 'queue' || (s.inFlight[key] ?? 0) > 0) {
      const item: Q.QueueItem = { id: Q.newItemId(), storedDisplay: text, attachments, quotes: [], goalMode, createdAt: Date.now() };
      dropToast(Q.overflow(s.queues, key), 3200);
      dispatch({ type: 'queue_add', key, item });
      return true;
    }
    // while the host is gone the message waits in the page's storage and goes once it is back
    const keep = () => {
      const next = [...prefs.readUnsent(), { id: Q.newItemId(), text, sessionId: id }];
      prefs.writeUnsent(next);
      keptUnsent(next);
    };
    if (hostLinkState() === 'down') {
      keep();
      return true;
    }
    // a failed send is the chat's failure: the error deck classifies it and offers its actions;
    // a new message leaves the last one behind
    if (s.error) dispatch({ type: 'error', error: null });
    sendNow(text, id, attachments).catch(async (e: unknown) => {
      if (isConnectionLoss(e)) {
        if (!id) dispatch({ type: 'draft_echo', entry: null });
        keep();
        return;
      }
      // a failed connect reports its cause in the chat's state; the send itself may only say
      // that the turn could not begin
      let lastError = id ? get().live[id]?.lastError : null;
      if (!id) lastError = await sessionGetState().then((st) => st.lastError, () => null);
      // a new chat's failure belongs to the chat made for its message, which a reconnect retries
      dispatch({ type: 'error', error: { sessionId: id ?? madeForDraft, source: withCause(e, lastError) } });
    });
    return true;
  };

  /** Sends the chat's next queued message when an automatic send may start now. */
  const flush = (key: string) => {
    const before = get().outbox[key];
    dispatch({ type: 'queue_next', key });
    const item = get().outbox[key];
    if (!item || item === before) return;
    sendNow(item.storedDisplay, key, item.attachments as Attachment[]).then(
      (sent) => {
        if (sent) return dispatch({ type: 'queue_settled', key, outcome: 'sent' });
        dropToast(Q.overflow(get().queues, key), 3500);
        dispatch({ type: 'queue_settled', key, outcome: 'not_sent' });
        // a chat that plainly takes no sends now keeps the message without pausing its queue
        if (!get().held[key]) showToast(t('queue.notSent'), 3500);
      },
      (e: unknown) => {
        dispatch({ type: 'queue_settled', key, outcome: 'failed' });
        report(e);
      },
    );
  };

  return { sendNow, send, flush };
}

export function useSendQueue(d: SendDeps): SendQueue {
  const { store, state, ready, reloadSessions, patchSession, report, showToast, ask, t } = d;
  const { dispatch, get } = store;
  const [unsent, setUnsent] = useState<prefs.Unsent[]>(prefs.readUnsent);
  const { sendNow, send, flush } = useMemo(
    () => createSender({ store, reloadSessions, patchSession, report, showToast, t, keptUnsent: setUnsent }),
    [store, reloadSessions, patchSession, report, showToast, t],
  );

  // a chat that becomes ready or idle sends its next queued message a moment later
  const { viewed, queues, held } = state;
  const viewedState = viewed ? (state.live[viewed]?.state ?? null) : null;
  useEffect(() => {
    if (!viewed || (viewedState !== 'ready' && viewedState !== 'idle')) return;
    const timer = window.setTimeout(() => flush(viewed), FLUSH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [viewed, viewedState, flush, queues]);

  // the messages kept while the host was gone go once it is back, each once
  useEffect(() => {
    if (!ready) return;
    const waiting = prefs.readUnsent();
    if (waiting.length === 0) return;
    prefs.writeUnsent([]);
    void Promise.resolve().then(async () => {
      setUnsent([]);
      // the new chat's messages go together into the chat its first one opened
      let newChat: string | null = null;
      for (const item of waiting) {
        try {
          const sent = await sendNow(item.text, item.sessionId ?? newChat);
          if (sent && !item.sessionId && !newChat) newChat = get().viewed;
        } catch (e) {
          dispatch({ type: 'error', error: { sessionId: item.sessionId, source: e } });
        }
      }
    });
  }, [dispatch, get, ready, sendNow]);

  const key = viewed ?? Q.DRAFT_KEY;
  const controls = useQueueControls({
    key,
    viewed,
    viewedState,
    items: queues[key] ?? NO_ITEMS,
    held: !!held[key],
    store,
    sendNow,
    flush,
    showToast,
    ask,
    t,
  });

  const events = useMemo(
    () => ({
      queuesRef: {
        get current() {
          return get().queues;
        },
        set current(queues: Q.Queues) {
          dispatch({ type: 'queue_replace', queues });
        },
      },
      setQueues: (queues: Q.Queues) => dispatch({ type: 'queue_replace', queues }),
      setHeld: (update: (h: Record<string, boolean>) => Record<string, boolean>) => dispatch({ type: 'queue_replace', held: update(get().held) }),
    }),
    [dispatch, get],
  );

  return { sendNow, send, controls, unsent, events };
}
