/** The handlers of a turn's own events: its states, the streamed reply and tools, the user's messages and the marks between them. */
import { attachmentsOf } from '../files/MessageMedia';
import type { Heard } from '../host';
import { fromJournal, isBusy, isContextSample } from './sessionStore';
import type { StreamChunk, ToolEvent } from './stream';
import { sessionState, str, type EventContext, type OfSession } from './sessionEventContext';

type StatePayload = NonNullable<Heard<'session://state' | 'session://runtime'>>;

function reportState(ctx: EventContext, p: StatePayload, fromRuntime: boolean): void {
  const { dispatch, get, fx, t, lastReported } = ctx;
  const id = str(p.sessionId);
  const next = sessionState(p.state);
  if (!id || !next) return;
  const before = lastReported[id] ?? get().live[id]?.state;
  lastReported[id] = next;
  // a turn's end: its last buffered text lands before the journal is read back, never after
  // (appended to the loaded copy it would show twice)
  if (!isBusy(next)) ctx.flushAll();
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
    const held = get().held;
    dispatch({ type: 'queue_replace', held: held[id] ? { ...held, [id]: false } : held });
  }
  if (isBusy(before) && next === 'ready') {
    const background = !viewedNow || !fx.focused();
    if (background) fx.markUnread(id);
    fx.notify({ title: t('notify.turnDoneTitle'), body: t('notify.turnDoneBody'), tag: `turn-done-${id}`, sessionId: id, forced: background }, 'turn');
    if (viewedNow) fx.loadTranscript(id);
  }
}

function addUserMessage(ctx: EventContext, p: Heard<'session://user_message' | 'session://interjection'>, beside: unknown, interjection: boolean): void {
  const id = str(p?.sessionId);
  const message = p?.message as { id?: unknown; content?: unknown; role?: unknown; attachments?: unknown } | null | undefined;
  const messageId = str(message?.id);
  if (!id || !messageId) return;
  // the files it carries too: a message steered into a turn that ends meanwhile is told after the
  // turn's journal was read back, and this copy is the one the chat shows
  const attachments = attachmentsOf(message?.attachments);
  ctx.dispatch({
    type: 'user_message',
    sessionId: id,
    message: {
      id: messageId,
      role: str(message?.role) ?? 'user',
      content: String(message?.content ?? ''),
      ...(attachments.length > 0 ? { attachments } : {}),
    },
    beside: str(beside),
    now: Date.now(),
    interjection,
  });
}

/** The chat's states, the streamed reply and tool calls, and the user's messages beside them. */
export function turnEvents(ctx: EventContext): (() => void)[] {
  const { on, dispatch, fx, assembler, tools, lastReported } = ctx;
  return [
    on('session://stream', (p) => {
      if (!p || typeof p.sessionId !== 'string' || typeof p.messageId !== 'string') return;
      // a reply streaming tells that its chat runs a turn where no state of it was heard (a page
      // reloaded mid-turn): its end, a stop's too, then reads the journal back
      if (!p.done) lastReported[p.sessionId] ??= 'streaming';
      if (p.done) ctx.flushAll();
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
    on('session://state', (p) => p && reportState(ctx, p, false)),
    on('session://runtime', (p) => p && reportState(ctx, p, true)),
    on('session://tool_heartbeat', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'heartbeat', sessionId: id });
    }),
    // a user message goes before its reply; an interjection before the reply's continuation
    on('session://user_message', (p) => addUserMessage(ctx, p, p?.streamMessageId, false)),
    on('session://interjection', (p) => addUserMessage(ctx, p, p?.postStreamMessageId, true)),
  ];
}

/** The marks a turn leaves in the transcript: images, plan decisions, compactions, usage, its end and its failure. */
export function markEvents(ctx: EventContext): (() => void)[] {
  const { on, dispatch, get, fx, t } = ctx;
  return [
    on('session://generated_image', (p) => {
      const id = str(p?.sessionId);
      if (p && id) dispatch({ type: 'marker', sessionId: id, entry: { id: `image-${Date.now()}`, role: 'marker', content: '', marker: { kind: 'image', path: p.path } } });
    }),
    on('session://plan_decision', (p) => {
      const id = str(p?.sessionId);
      const messageId = str(p?.messageId);
      if (!p || !id || !messageId) return;
      // what the agent wrote and ran before the answer stays above it
      ctx.flushAll();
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
      ctx.flushAll();
      dispatch({ type: 'turn_marker', sessionId: id, marker: p });
    }),
    on('session://turn_error', (p) => {
      const id = str(p?.sessionId);
      if (!p || !id) return;
      ctx.flushAll();
      // content, message and code together name the failure
      dispatch({ type: 'turn_error', sessionId: id, messageId: str(p.messageId), text: fx.errorMessage(p), source: p });
    }),
    on('session://turn_empty_run', (p) => {
      const id = str(p?.sessionId);
      if (id) dispatch({ type: 'ready', sessionId: id });
      if (ctx.isViewed(p, true)) fx.toast(t('toast.emptyRun'), 7200);
    }),
  ];
}

/**
 * A page opened or reloaded while chats run hears of them only as their states change: the
 * states the host holds now mark the chats that run a turn or wait for the user. A state heard
 * meanwhile is newer and stands. Answers the function that drops an answer still to come.
 */
export function joinRunningChats(ctx: EventContext): () => void {
  const { dispatch, get, lastReported } = ctx;
  let ended = false;
  ctx.fx.runtimeStates?.().then(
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
  };
}
