/** The workbench's reactions to the host's session, tray and window events. */
import type { MessageKey } from '../i18n/en';
import { findSection } from '../routes/settings';
import * as prefs from '../ui/prefs';
import { invalidatedSessions, isAskable, type PermissionRequest, type QuestionRequest } from './prompts';
import * as Q from './sendQueue';
import { isBusy, stallTier } from './sessionStore';
import { eventContext, globalTimers, hostEvents, str, type EventContext, type EventSource, type SessionEffects, type SessionEventStore, type Timers } from './sessionEventContext';
import { joinRunningChats, markEvents, turnEvents } from './turnEvents';

export const windowFocused = () => document.hasFocus() && document.visibilityState === 'visible';

/** Subscribes to every event the workbench follows; answers the function that ends them all. */
export function subscribeSessionEvents(store: SessionEventStore, fx: SessionEffects, source: EventSource = hostEvents, timers: Timers = globalTimers): () => void {
  const ctx = eventContext(store, fx, source, timers);
  const stops = [...turnEvents(ctx), ...markEvents(ctx), ...gateEvents(ctx), ...agentNotices(ctx), ...queueEvents(ctx), ...windowEvents(ctx)];
  const leave = joinRunningChats(ctx);
  return () => {
    leave();
    stops.forEach((stop) => stop());
    ctx.dispose();
  };
}

/** Tells of a permission request or question: a toast naming the chat when it is not the one shown, and a notification. */
function gateNotice({ fx, t }: EventContext, id: string, rpc: unknown, kind: 'perm' | 'ask', viewedNow: boolean): void {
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
}

/** The requests a turn waits on: permissions, questions and the plan to approve. */
function gateEvents(ctx: EventContext): (() => void)[] {
  const { on, dispatch, get, fx, t } = ctx;
  return [
    on('session://permission', (p) => {
      if (!p || typeof p.sessionId !== 'string') return;
      // the text the agent wrote before asking lands first, so that the request ends its writing
      ctx.flushAll();
      dispatch({ type: 'permission', request: p as PermissionRequest });
      gateNotice(ctx, p.sessionId, p.rpcId, 'perm', p.sessionId === get().viewed);
    }),
    on('session://ask_user', (raw) => {
      const p = raw as Partial<QuestionRequest> | null;
      if (!isAskable(p) || typeof p.sessionId !== 'string') return;
      ctx.flushAll();
      dispatch({ type: 'question', request: p });
      gateNotice(ctx, p.sessionId, p.rpcId, 'ask', p.sessionId === get().viewed);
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
      if (p.rpcId != null) ctx.flushAll();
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
  ];
}

/** Which words tell of the agents the host recycled, by the reason it gives; none for a change the user made. */
function recycledNotice(reason: string, killed: number): MessageKey | null {
  if (reason === 'cli_upgrade') return 'toast.agentsCliUpgrade';
  if (reason === 'app_update') return 'toast.agentsAppUpdate';
  if (reason === 'provider_route' || reason === 'account_auth') return null;
  return reason === 'session_data_mode' || killed > 0 ? 'toast.agentsDataMode' : null;
}

/** What the host tells of a chat's agent besides its turn: titles, retries, stalls, limits, recycling and journal repairs. */
function agentNotices(ctx: EventContext): (() => void)[] {
  const { on, dispatch, get, fx, t, isViewed } = ctx;
  return [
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
      const text = recycledNotice(String(p?.reason ?? ''), Number(p?.killed ?? 0));
      if (text) fx.toast(t(text), 4800);
    }),
    // an agent restarted because it went on with a stopped reply says so in its chat instead
    on('session://agent_soft_respawn', (p) => {
      if (p?.reason !== 'stop_unanswered') fx.toast(t('toast.softRespawn'), 3600);
    }),
    on('session://fork_trimmed', (p) => {
      const id = str(p?.sessionId);
      if (id && id === get().viewed) fx.loadTranscript(id);
    }),
    on('session://journal_reconciled', (p) => {
      const id = str(p?.sessionId);
      if (!id || id !== get().viewed) return;
      fx.loadTranscript(id, isBusy(get().live[id]?.state));
    }),
  ];
}

/** Messages queued for a chat from outside the page, and queued ones the host took. */
function queueEvents({ on, get, dispatch, fx, t }: EventContext): (() => void)[] {
  const setQueues = (queues: Q.Queues) => dispatch({ type: 'queue_replace', queues });
  return [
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
  ];
}

/** The tray's, the notifications' and the window's events, and the activity logs. */
function windowEvents({ on, get, fx, t }: EventContext): (() => void)[] {
  return [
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
}
