/** The workbench's reactions to the host's session, tray and window events. */
import { heard, listen, type Heard, type HostEventName } from '../host';
import type { SessionState } from '../api/session';
import type { MessageKey } from '../i18n/en';
import type { Params, PluralKey } from '../i18n/catalogue';
import { findSection } from '../routes/settings';
import type { ActivityEvent } from './agentActivity';
import type { ConfirmRequest } from '../ui/Confirm';
import type { NotifyRequest } from '../ui/notify';
import * as prefs from '../ui/prefs';
import { invalidatedSessions, isAskable, type PermissionRequest, type QuestionRequest } from './prompts';
import * as Q from './sendQueue';
import type { AppSettings } from '../api/settings';
import { fromJournal, isBusy, isContextSample, stallTier, type Action, type StoreState } from './sessionStore';
import { StreamAssembler, ToolBatcher, flushPeriodMs, type StreamChunk, type ToolEvent } from './stream';

/** The states a chat's agent is reported in; a word outside them is no state the page knows. */
const STATES: Record<SessionState, true> = { idle: true, connecting: true, ready: true, streaming: true, awaiting_permission: true, disconnected: true };
const sessionState = (v: unknown): SessionState | null => (typeof v === 'string' && Object.hasOwn(STATES, v) ? (v as SessionState) : null);

/** The session store the handlers read and write. */
export interface SessionEventStore {
  dispatch(action: Action): void;
  get(): StoreState;
}

/** A compaction the user started: what the chat held before it, and when. */
export interface CompactStart {
  sessionId: string;
  tokens: number | null;
  at: number;
}

/** What the handlers do beyond the session store: the page around the chat. */
export interface SessionEffects {
  t(key: MessageKey | PluralKey, params?: Params): string;
  /** The application settings as last read. */
  settings(): Partial<AppSettings>;
  toast(text: string, ms: number): void;
  report(error: unknown): void;
  errorMessage(source: unknown): string;
  notify(req: NotifyRequest, kind: 'turn' | 'gate'): void;
  /** Whether the window has the focus and is visible. */
  focused(): boolean;
  focusWindow(): void;
  markUnread(sessionId: string): void;
  loadTranscript(sessionId: string, keepStreaming?: boolean): void;
  viewSession(sessionId: string | null): void;
  navigate(hash: string): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  /** Gives a chat of the sidebar's list a new title. */
  retitle(sessionId: string, title: string): void;
  /** The title of a chat of the sidebar's list; null when it has none (or is not listed). */
  titleOf(sessionId: string): string | null;
  reloadSkills(): void;
  compactStarted(): CompactStart | null;
  /** Ends the application now. */
  quit(): Promise<unknown>;
  /** Keeps the host from ending by itself while the page asks the user. */
  holdQuit(): Promise<unknown>;
  /** Feeds the goal indicator, the hook log and the agent's error-output log. */
  activity(event: ActivityEvent): void;
  openDoctor(): void;
  /** Closes the page or side view shown last, else the window. */
  closeTabOrWindow(): void;
  /** The states of every chat the host holds now; none where the host cannot tell. */
  runtimeStates?(): Promise<readonly unknown[]>;
}

/** Subscribes `handler` to the host event `name`, which hears the payload as sent; answers the function that ends it. */
export type EventSource = (name: HostEventName, handler: (payload: unknown) => void) => () => void;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
export const windowFocused = () => document.hasFocus() && document.visibilityState === 'visible';

const hostEvents: EventSource = (name, handler) => listen(name, (payload) => handler(payload));

/** A payload that names a chat. */
type OfSession = { readonly sessionId?: unknown } | null;

/** Subscribes to every event the workbench follows; answers the function that ends them all. */
export function subscribeSessionEvents(store: SessionEventStore, fx: SessionEffects, source: EventSource = hostEvents, timers: Timers = globalTimers): () => void {
  const { dispatch, get } = store;
  const { t } = fx;
  const cores = typeof navigator === 'undefined' ? undefined : navigator.hardwareConcurrency;
  const period = flushPeriodMs(cores);
  const assembler = new StreamAssembler((chunks) => dispatch({ type: 'chunks', chunks, now: Date.now() }), period, timers);
  const tools = new ToolBatcher((events) => dispatch({ type: 'tools', events }), period, timers);
  const flushAll = () => {
    tools.flush();
    assembler.flush();
  };
  const isViewed = (p: OfSession, orNone = false) => {
    const id = str(p?.sessionId);
    return id === null ? orNone : id === get().viewed;
  };
  // events of one burst arrive before the page re-renders: the last state reported of each chat
  const lastReported: Record<string, SessionState> = {};
  const setHeld = (update: (h: Record<string, boolean>) => Record<string, boolean>) => dispatch({ type: 'queue_replace', held: update(get().held) });
  const setQueues = (queues: Q.Queues) => dispatch({ type: 'queue_replace', queues });

  const onState = (p: NonNullable<Heard<'session://state' | 'session://runtime'>>, fromRuntime: boolean) => {
    const id = str(p.sessionId);
    const next = sessionState(p.state);
    if (!id || !next) return;
    const before = lastReported[id] ?? get().live[id]?.state;
    lastReported[id] = next;
    // a turn's end: its last buffered text lands before the journal is read back, never after
    // (appended to the loaded copy it would show twice)
    if (!isBusy(next)) flushAll();
    const viewedNow = id === get().viewed;
    dispatch({
      type: 'state',
      sessionId: id,
      state: next,
      streamingMessageId: str(p.streamingMessageId),
      waitingOnTool: str(p.waitingOnTool),
      ...(fromRuntime && viewedNow ? { title: str(p.title), lastError: (p.lastError as never) ?? null } : {}),
      // the live state carries the agent's error too (a crash reports it there)
      ...(!fromRuntime && viewedNow && 'lastError' in p ? { lastError: (p.lastError as never) ?? null } : {}),
      now: Date.now(),
    });
    if (isBusy(before) !== isBusy(next) || next === 'disconnected') {
      // starting or ending a turn, or a disconnect, releases the chat's hold
      setHeld((h) => (h[id] ? { ...h, [id]: false } : h));
    }
    if (isBusy(before) && next === 'ready') {
      const background = !viewedNow || !fx.focused();
      if (background) fx.markUnread(id);
      fx.notify(
        { title: t('notify.turnDoneTitle'), body: t('notify.turnDoneBody'), tag: `turn-done-${id}`, sessionId: id, forced: background },
        'turn',
      );
      if (viewedNow) fx.loadTranscript(id);
    }
  };

  const gateNotice = (id: string, rpc: unknown, kind: 'perm' | 'ask', viewedNow: boolean) => {
    const title = kind === 'perm' ? t('notify.permissionTitle') : t('notify.questionTitle');
    if (!viewedNow) {
      // the toast says which chat asks, by its title where it has one
      const named = (id && fx.titleOf(id)?.trim()) || null;
      const toast =
        kind === 'perm'
          ? named ? t('toast.permissionIn', { title: named }) : t('toast.permissionBackground')
          : named ? t('toast.questionIn', { title: named }) : t('toast.questionBackground');
      fx.toast(toast, 4200);
      // A question's notification says that the agent waits for an answer.
      const body = kind === 'perm' ? toast : t('notify.questionBody');
      fx.notify({ title, body, tag: `${kind}-bg-${id || String(rpc)}`, sessionId: id, forced: true }, 'gate');
    } else {
      const body = kind === 'perm' ? t('notify.permissionBody') : t('notify.questionBody');
      fx.notify({ title, body, tag: `${kind}-${id || String(rpc)}`, sessionId: id, forced: true }, 'gate');
    }
  };

  const on = <E extends HostEventName>(name: E, handler: (p: Heard<E>) => void) =>
    source(name, (p) => {
      try {
        handler(heard<E>(p));
      } catch (e) {
        console.warn(`${name} handler failed`, e);
      }
    });

  const onUserMessage = (p: Heard<'session://user_message' | 'session://interjection'>, beside: unknown, interjection: boolean) => {
    const id = str(p?.sessionId);
    const message = p?.message as { id?: unknown; content?: unknown; role?: unknown } | null | undefined;
    const messageId = str(message?.id);
    if (!id || !messageId) return;
    dispatch({
      type: 'user_message',
      sessionId: id,
      message: { id: messageId, role: str(message?.role) ?? 'user', content: String(message?.content ?? '') },
      beside: str(beside),
      now: Date.now(),
      interjection,
    });
  };

  const stops = [
    on('session://stream', (p) => {
      if (!p || typeof p.sessionId !== 'string' || typeof p.messageId !== 'string') return;
      // a reply streaming tells that its chat runs a turn where no state of it was heard (a page
      // reloaded mid-turn): its end, a stop's too, then reads the journal back
      if (!p.done) lastReported[p.sessionId] ??= 'streaming';
      if (p.done) flushAll();
      // the ids checked; the rest goes on as the host sent it
      assembler.push(p as StreamChunk);
    }),
    on('session://tool', (p) => {
      if (!p || typeof p.sessionId !== 'string' || typeof p.toolCallId !== 'string') return;
      // the text streamed before this step lands first, so that its card shows below that text
      assembler.flush();
      tools.push(p as ToolEvent);
      if (/skill/i.test(String(p.kind ?? '')) && ['completed', 'done'].includes(String(p.status))) fx.reloadSkills();
    }),
    on('session://state', (p) => p && onState(p, false)),
    on('session://runtime', (p) => p && onState(p, true)),
    on('session://tool_heartbeat', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'heartbeat', sessionId: id });
    }),
    // a user message goes before its reply; an interjection before the reply's continuation
    on('session://user_message', (p) => onUserMessage(p, p?.streamMessageId, false)),
    on('session://interjection', (p) => onUserMessage(p, p?.postStreamMessageId, true)),
    on('session://generated_image', (p) => {
      const id = str(p?.sessionId);
      if (p && id) dispatch({ type: 'marker', sessionId: id, entry: { id: `image-${Date.now()}`, role: 'marker', content: '', marker: { kind: 'image', path: p.path } } });
    }),
    on('session://plan_decision', (p) => {
      const id = str(p?.sessionId);
      const messageId = str(p?.messageId);
      if (!p || !id || !messageId) return;
      // what the agent wrote and ran before the answer stays above it
      flushAll();
      const row = { id: messageId, role: 'tool', content: String(p.content ?? ''), marker: 'plan_decision', createdAt: new Date().toISOString() };
      dispatch({ type: 'marker', sessionId: id, entry: fromJournal(row) });
    }),
    on('session://context_compact', (p) => {
      const id = str(p?.sessionId);
      if (!p || !id) return;
      const started = fx.compactStarted();
      const recent = started && started.sessionId === id && Date.now() - started.at < 120_000;
      const before = typeof p.tokensBefore === 'number' ? p.tokensBefore : recent ? started.tokens : null;
      const after = typeof p.tokensAfter === 'number' ? p.tokensAfter : null;
      dispatch({ type: 'marker', sessionId: id, entry: { id: str(p.messageId) ?? `compact-${Date.now()}`, role: 'marker', content: '', marker: { kind: 'compact', tokensBefore: before, tokensAfter: after } } });
      if (after !== null) {
        const prev = get().usage[id];
        dispatch({ type: 'usage', sessionId: id, usage: { totalTokens: after, contextWindow: prev?.contextWindow ?? null, percentage: null } });
      }
      if (id === get().viewed && p.trigger !== 'manual') fx.toast(t('toast.autoCompacted'), 3200);
    }),
    on('session://usage', (p) => {
      const id = str(p?.sessionId);
      if (!p || !id || !isContextSample(p)) return;
      dispatch({
        type: 'usage',
        sessionId: id,
        usage: {
          totalTokens: Number(p.totalTokens),
          contextWindow: typeof p.contextWindow === 'number' ? p.contextWindow : null,
          percentage: typeof p.percentage === 'number' ? p.percentage : null,
        },
      });
    }),
    on('session://turn_marker', (p) => {
      const id = str(p?.sessionId);
      if (!id) return;
      flushAll();
      dispatch({ type: 'turn_marker', sessionId: id, marker: p });
    }),
    on('session://turn_error', (p) => {
      const id = str(p?.sessionId);
      if (!p || !id) return;
      flushAll();
      // content, message and code together name the failure
      dispatch({ type: 'turn_error', sessionId: id, messageId: str(p.messageId), text: fx.errorMessage(p), source: p });
    }),
    on('session://turn_empty_run', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'ready', sessionId: id });
      if (isViewed(p, true)) fx.toast(t('toast.emptyRun'), 7200);
    }),
    on('session://permission', (p) => {
      if (!p || typeof p.sessionId !== 'string') return;
      dispatch({ type: 'permission', request: p as PermissionRequest });
      gateNotice(p.sessionId, p.rpcId, 'perm', p.sessionId === get().viewed);
    }),
    on('session://ask_user', (raw) => {
      const p = raw as Partial<QuestionRequest> | null;
      if (!isAskable(p) || typeof p.sessionId !== 'string') return;
      dispatch({ type: 'question', request: p });
      gateNotice(p.sessionId, p.rpcId, 'ask', p.sessionId === get().viewed);
    }),
    on('session://ask_user_cleared', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'clear_gates', sessionId: id });
    }),
    on('session://permissions_invalidated', (p) => {
      dispatch({ type: 'invalidate', sessions: invalidatedSessions(p) });
    }),
    on('session://plan', (p) => {
      const id = str(p?.sessionId);
      if (!p || !id) return;
      const before = get().plan[id];
      dispatch({ type: 'plan', sessionId: id, update: p });
      const rpc = p.rpcId;
      const fresh = rpc != null && (!before?.visible || before.rpcId == null) && !before?.userClosed;
      if (fresh && id !== get().viewed) {
        fx.toast(t('toast.planBackground'), 4200);
        fx.notify({ title: t('notify.planTitle'), body: t('toast.planBackground'), tag: `plan-bg-${id}-${String(rpc)}`, sessionId: id, forced: true }, 'gate');
      }
      const entries = Array.isArray(p.entries) ? (p.entries as { status?: string }[]) : [];
      if (entries.length > 0 && entries.every((e) => e.status === 'completed' || e.status === 'cancelled') && !before?.completedRecorded) {
        prefs.pushHistory(prefs.KEYS.planHistory, { sessionId: id, at: Date.now() }, 80);
      }
    }),
    on('session://title', (p) => {
      const id = str(p?.sessionId);
      const title = str(p?.title);
      if (id && title) fx.retitle(id, title);
    }),
    on('session://retry', (p) => {
      if (!p || !isViewed(p)) return;
      dispatch({ type: 'retry', attempt: Number(p.attempt ?? 1), max: typeof p.maxRetries === 'number' ? p.maxRetries : 12, reason: String(p.reason ?? '') });
    }),
    on('session://stream_stall', (p) => {
      if (!p || !isViewed(p, true)) return;
      const id = str(p.sessionId) ?? get().viewed;
      const liveNow = id ? get().live[id] : undefined;
      const seconds = typeof p.stallSeconds === 'number' ? Math.round(p.stallSeconds) : fx.settings().streamStallSeconds ?? 90;
      dispatch({ type: 'stall', banner: { sessionId: id, seconds, tier: stallTier(p.tier, liveNow) } });
      prefs.pushHistory(prefs.KEYS.stallHistory, { kind: 'stall', sessionId: id, seconds, at: Date.now() }, 50);
    }),
    on('session://stream_stall_hard_end', (p) => {
      const id = str(p?.sessionId) ?? get().viewed;
      const viewed = isViewed(p, true);
      if (viewed) dispatch({ type: 'stall', banner: null });
      const seconds = typeof p?.stallSeconds === 'number' ? Math.round(p.stallSeconds) : null;
      prefs.pushHistory(prefs.KEYS.stallHistory, { kind: 'hard_end', sessionId: id, seconds, at: Date.now() }, 50);
      if (id) dispatch({ type: 'ready', sessionId: id });
      if (viewed) fx.toast(t('toast.hardEnd'), 4200);
    }),
    on('session://process_limit', (p) => {
      fx.toast(t('toast.processLimit'), 5200);
      if (p && isViewed(p)) {
        const message = str(p.message);
        dispatch({ type: 'error', error: { sessionId: str(p.sessionId), source: message ? `PROCESS_LIMIT: ${message}` : 'PROCESS_LIMIT' } });
      }
    }),
    on('session://idle_recycled', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'ready', sessionId: id });
      if (p?.reason === 'capacity') fx.toast(t('toast.idleCapacity'), 4200);
      else if (isViewed(p, true)) fx.toast(t('toast.idleRecycled'), 4200);
    }),
    on('session://agents_recycled', (p) => {
      const reason = String(p?.reason ?? '');
      const killed = Number(p?.killed ?? 0);
      const text: MessageKey | null =
        reason === 'cli_upgrade'
          ? 'toast.agentsCliUpgrade'
          : reason === 'app_update'
            ? 'toast.agentsAppUpdate'
            : reason === 'provider_route' || reason === 'account_auth'
              ? null
              : reason === 'session_data_mode' || killed > 0
                ? 'toast.agentsDataMode'
                : null;
      if (text) fx.toast(t(text), 4800);
    }),
    on('session://agent_soft_respawn', () => fx.toast(t('toast.softRespawn'), 3600)),
    on('session://fork_trimmed', (p) => {
      const id = str(p?.sessionId);
      if (id && id === get().viewed) fx.loadTranscript(id);
    }),
    on('session://journal_reconciled', (p) => {
      const id = str(p?.sessionId);
      if (!id || id !== get().viewed) return;
      fx.loadTranscript(id, isBusy(get().live[id]?.state));
    }),
    on('session://send_queue', (p) => {
      const event = { sessionId: str(p?.sessionId), itemId: str(p?.itemId), prompt: typeof p?.prompt === 'string' ? p.prompt : null, createdAt: typeof p?.createdAt === 'number' ? p.createdAt : null };
      const added = Q.enqueueExternal(get().queues, event, Date.now());
      if (!added) return;
      setQueues(added.queues);
      const preview = Q.preview(added.prompt);
      if (added.sessionId === get().viewed) fx.toast(t('queue.followUp', { preview }), 2800);
      else fx.toast(t('queue.otherChat', { preview }), 4200);
    }),
    on('session://send_queue_take', (p) => {
      const itemId = str(p?.itemId);
      if (!itemId) return;
      setQueues(Q.takeItem(get().queues, itemId, str(p?.sessionId)));
    }),
    on('notify://clicked', (p) => {
      fx.focusWindow();
      const id = str(p?.sessionId);
      if (id) fx.viewSession(id);
    }),
    on('tray://open-session', (p) => {
      const id = str(p?.sessionId);
      if (id) fx.viewSession(id);
    }),
    on('tray://new-chat', () => fx.viewSession(null)),
    on('app://close-requested', () => {
      const busy = Object.values(get().live).filter((l) => isBusy(l.state)).length;
      const quit = () => fx.quit().catch(fx.report);
      if (busy === 0 || ['1', 'true'].includes(prefs.readRaw('vorrel.alwaysQuitWithoutAsking') ?? '')) return void quit();
      // The host ends by itself a few seconds after asking unless told the page is asking the user.
      void fx.holdQuit().catch(fx.report);
      void fx.ask({ title: t('quit.title'), body: t('quit.body', { n: busy }), button: t('quit.confirm') }).then((ok) => ok && quit());
    }),
    on('session://goal', (p) => fx.activity({ type: 'goal', payload: p })),
    on('session://hook', (p) => fx.activity({ type: 'hook', payload: p })),
    on('session://stderr', (p) => fx.activity({ type: 'stderr', payload: p })),
    on('tray://open-doctor', () => fx.openDoctor()),
    on('app://close-tab-or-window', () => fx.closeTabOrWindow()),
    on('tray://open-settings', (p) => {
      const section = str(p?.section);
      fx.navigate(!section ? '#/settings' : findSection(section) ? `#/settings/${section}` : '#/settings/general');
    }),
  ];
  // A page opened or reloaded while chats run hears of them only as their states change: the
  // states the host holds now mark the chats that run a turn or wait for the user. A state heard
  // meanwhile is newer and stands.
  let ended = false;
  fx.runtimeStates?.().then(
    (states) => {
      if (ended) return;
      for (const told of states) {
        const p = told as OfSession & { state?: unknown; streamingMessageId?: unknown; waitingOnTool?: unknown };
        const id = str(p?.sessionId);
        const state = sessionState(p?.state);
        if (!id || !state || !isBusy(state) || lastReported[id] || get().live[id]) continue;
        lastReported[id] = state;
        dispatch({ type: 'state', sessionId: id, state, streamingMessageId: str(p?.streamingMessageId), waitingOnTool: str(p?.waitingOnTool), now: Date.now(), joined: true });
      }
    },
    (e) => console.warn('the chats\' states could not be read', e),
  );
  return () => {
    ended = true;
    stops.forEach((stop) => stop());
    assembler.dispose();
    tools.dispose();
  };
}
