/**
 * The workbench's one session store: a reducer over the host's coarse session events and the
 * page's send queues. Components select from it; side effects (toasts, notifications, reloads,
 * the host calls of a send) are decided by the event handler and the send-queue hook.
 */
import type { ChatMessageStored, SessionState } from '../api/session';
import type { PermissionRequest, QuestionRequest } from './prompts';
import type { AssembledChunk, ToolEvent } from './stream';
import { toolFinished } from './stream';
import { keepCause, lostAgentSource } from './errorDeck';
import * as Q from './sendQueue';
import { lastIndexOfId, mergeRead, placePart, type JournalRead } from './journalRead';
import type { Entry, ToolCall } from './transcriptEntry';

export { fromJournal } from './journalRead';

export interface LiveSession {
  state: SessionState;
  streamingMessageId: string | null;
  sawOutput: boolean;
  sawTools: boolean;
  runningTool: string | null;
  /** The state the host last reported (the shown state may differ while chunks arrive). */
  reported?: SessionState;
  /** The reply a turn was streaming when the page joined it, begun before the page listened. */
  joinedReply?: string | null;
  title?: string | null;
  lastError?: { code?: string; message?: string } | null;
  /** The tool call a turn the agent has answered still waits for (its title), as the host tells it. */
  waitingOnTool?: string | null;
}

export interface PlanEntry {
  content: string;
  status: string;
}

export interface PlanRecord {
  title: string;
  body: string | null;
  entries: PlanEntry[];
  rpcId: string | number | null;
  waiting: boolean;
  visible: boolean;
  userClosed: boolean;
  completedRecorded?: boolean;
  /** A waiting bar folded into a chip by the user: still answerable from the chip. */
  dismissed?: boolean;
  /** The request the user closed the bar on; a plan asking again with it does not reopen the bar. */
  closedRpcId?: string | number | null;
  /** The tool call the plan came with, and the one the user closed the bar on. */
  toolCallId?: string | null;
  closedToolCallId?: string | null;
  /** The request the plan asked its review with can no longer be answered (its agent is gone). */
  stale?: boolean;
}

export interface StallBanner {
  sessionId: string | null;
  seconds: number;
  tier: string;
}

export interface DeckError {
  sessionId: string | null;
  source: unknown;
  /** Read from the chat's journal when it was opened, not seen as it happened. */
  fromJournal?: boolean;
}

export interface Usage {
  totalTokens: number | null;
  contextWindow: number | null;
  percentage: number | null;
}

export interface StoreState {
  viewed: string | null;
  loading: boolean;
  transcripts: Record<string, Entry[]>;
  /** Per chat: the id of the last journal row the transcript holds (a reload reads from there). */
  journalEnd: Record<string, string>;
  /** Per chat: the number of the latest journal read installed (an older one that lands later is dropped). */
  journalRead: Record<string, number>;
  live: Record<string, LiveSession>;
  permission: Record<string, PermissionRequest>;
  /** Per chat: requests the agent asked while another one was shown, oldest first. */
  permissionWaiting: Record<string, PermissionRequest[]>;
  question: Record<string, QuestionRequest>;
  /** The questions asked before an answer to the one shown, oldest first. */
  questionWaiting: Record<string, QuestionRequest[]>;
  plan: Record<string, PlanRecord>;
  usage: Record<string, Usage>;
  stopLatch: Record<string, boolean>;
  /** Per chat: the user stopped its turn and no turn has run since (a send may wait for the agent to stop). */
  stopped: Record<string, true>;
  stall: StallBanner | null;
  retry: { attempt: number; max: number; reason: string } | null;
  error: DeckError | null;
  /** Per chat: when its running turn began (the clock of the chat shown is `turnStartedAt`). */
  turnStarts: Record<string, number>;
  /** Messages written during a turn, per chat key, waiting to go out in order. */
  queues: Q.Queues;
  /** Per chat key: automatic sending is paused after a queued message did not go out. */
  held: Record<string, boolean>;
  /** Per chat key: how many sends are on their way to the host. */
  inFlight: Record<string, number>;
  /** Per chat key: the queued message on its way, off the queue until the host answers. */
  outbox: Record<string, Q.QueueItem>;
  /** A new chat's first message, shown until the host has created the chat. */
  draftEcho: Entry | null;
  /**
   * The chat an add of a project opens, until it is shown ('' while the add is on its way): the
   * composer takes nothing meanwhile, so that nothing goes to the chat shown before.
   */
  opening: string | null;
}

export const initialStore: StoreState = {
  viewed: null,
  loading: false,
  transcripts: {},
  journalEnd: {},
  journalRead: {},
  live: {},
  permission: {},
  permissionWaiting: {},
  question: {},
  questionWaiting: {},
  plan: {},
  usage: {},
  stopLatch: {},
  stopped: {},
  stall: null,
  retry: null,
  error: null,
  turnStarts: {},
  queues: {},
  held: {},
  inFlight: {},
  outbox: {},
  draftEcho: null,
  opening: null,
};

export type Action =
  | { type: 'view'; sessionId: string | null; keep?: boolean }
  | { type: 'opening'; sessionId: string | null }
  /**
   * The chat's journal as read: whole, or (with `from`, when the first row has that id) only its
   * tail from that row on, merged after the rows the transcript holds before it. `read` numbers
   * the reads in the order they were asked for.
   */
  | ({ type: 'loaded'; sessionId: string; read?: number } & JournalRead)
  | { type: 'local_user'; sessionId: string; text: string; id: string }
  | { type: 'local_drop'; sessionId: string; id: string }
  /** `now`: when they came, the start of a turn they are the first news of. */
  | { type: 'chunks'; chunks: AssembledChunk[]; now?: number }
  | { type: 'tools'; events: ToolEvent[] }
  | {
      type: 'state';
      sessionId: string;
      state: SessionState;
      streamingMessageId?: string | null;
      title?: string | null;
      lastError?: LiveSession['lastError'];
      /** What the host's state says the turn waits for (absent: the state does not say). */
      waitingOnTool?: string | null;
      now: number;
      /** Told by the host's states of every chat as the page starts: the turn began before the page listened (timed from then on). */
      joined?: boolean;
    }
  | { type: 'user_message'; sessionId: string; message: ChatMessageStored; beside?: string | null; now: number; interjection?: boolean }
  | { type: 'turn_marker'; sessionId: string; marker: unknown }
  | { type: 'turn_error'; sessionId: string; messageId?: string | null; text: string; source: unknown }
  | { type: 'ready'; sessionId: string }
  | { type: 'permission'; request: PermissionRequest }
  | { type: 'question'; request: QuestionRequest }
  | { type: 'clear_gates'; sessionId: string }
  | { type: 'gate_answered'; gate: 'permission' | 'question'; sessionId: string; rpcId: unknown }
  | { type: 'invalidate'; sessions: string[] }
  | { type: 'plan'; sessionId: string; update: Record<string, unknown> }
  /** The review `rpcId` answered (any, when none is named): the bar goes, unless it shows another review already. */
  | { type: 'plan_hide'; sessionId: string; rpcId?: string | number | null }
  /** The user closed or folded the bar (or opened it again). */
  | { type: 'plan_chrome'; sessionId: string; patch: Partial<PlanRecord> }
  /** The bar as stored by the host, taken only while the page knows nothing newer. */
  | { type: 'plan_restore'; sessionId: string; record: PlanRecord }
  | { type: 'stall'; banner: StallBanner | null }
  | { type: 'heartbeat'; sessionId: string }
  | { type: 'retry'; attempt: number; max: number; reason: string }
  | { type: 'usage'; sessionId: string; usage: Usage }
  | { type: 'marker'; sessionId: string; entry: Entry }
  | { type: 'error'; error: DeckError | null }
  | { type: 'stop'; sessionId: string }
  | QueueAction;

/** What the page does with its send queues and its sends. */
export type QueueAction =
  | { type: 'queue_add'; key: string; item: Q.QueueItem }
  /** Takes the chat's head item into the outbox when an automatic send may start now. */
  | { type: 'queue_next'; key: string }
  /** The host's answer to the outbox's send: a message not sent returns to the queue's front. */
  | { type: 'queue_settled'; key: string; outcome: 'sent' | 'not_sent' | 'failed' }
  | { type: 'queue_remove'; key: string; itemId: string }
  | { type: 'queue_move'; key: string; itemId: string; to: number }
  | { type: 'queue_edit'; key: string; itemId: string; text: string }
  | { type: 'queue_restore'; key: string; item: Q.QueueItem; index: number }
  | { type: 'queue_clear'; key: string }
  | { type: 'queue_adopt_draft'; sessionId: string }
  /** The host event handlers' own writes (items the host queued or withdrew, holds released). */
  | { type: 'queue_replace'; queues?: Q.Queues; held?: Record<string, boolean> }
  | { type: 'hold'; key: string; on: boolean }
  | { type: 'send_begin'; key: string }
  | { type: 'send_end'; key: string }
  | { type: 'draft_echo'; entry: Entry | null };

const BUSY: SessionState[] = ['streaming', 'awaiting_permission'];

export function isBusy(state: SessionState | null | undefined): boolean {
  return state != null && BUSY.includes(state);
}

/** When the running turn of the chat shown began; null while it runs none. */
/**
 * Whether the chat waits for its agent to take in the user's stop: the agent still reports the
 * stopped turn, or a message sent since waits until the agent answers the stop (or is restarted).
 */
export function waitsForStop(s: StoreState, id: string | null): boolean {
  if (!id) return false;
  if (s.stopLatch[id] && isBusy(liveOf(s, id).reported ?? null)) return true;
  return !!s.stopped[id] && (s.inFlight[id] ?? 0) > 0;
}

export function turnStartedAt(s: StoreState): number | null {
  return s.viewed ? (s.turnStarts[s.viewed] ?? null) : null;
}

function liveOf(s: StoreState, id: string): LiveSession {
  return (
    s.live[id] ?? { state: 'idle', streamingMessageId: null, sawOutput: false, sawTools: false, runningTool: null }
  );
}

function withLive(s: StoreState, id: string, patch: Partial<LiveSession>): StoreState {
  return { ...s, live: { ...s.live, [id]: { ...liveOf(s, id), ...patch } } };
}

function withTranscript(s: StoreState, id: string, f: (list: Entry[]) => Entry[]): StoreState {
  const before = s.transcripts[id] ?? [];
  const after = f(before);
  return after === before ? s : { ...s, transcripts: { ...s.transcripts, [id]: after } };
}

/** Where a reload of the chat's journal can start: the last journal row the transcript holds. */
export function journalTailFrom(s: StoreState, sessionId: string): string | null {
  const from = s.journalEnd[sessionId];
  const list = s.transcripts[sessionId];
  return from !== undefined && list && lastIndexOfId(list, from) >= 0 ? from : null;
}

function installRead(s: StoreState, a: Extract<Action, { type: 'loaded' }>): StoreState {
  const last = s.journalRead[a.sessionId];
  if (a.read !== undefined && last !== undefined && a.read < last) return s;
  const read = mergeRead(s.transcripts[a.sessionId] ?? [], a);
  if (read === null) return s;
  const merged = endToolsOfEndedTurns(read);
  const end = a.rows.length > 0 ? a.rows[a.rows.length - 1]!.id : null;
  const next = {
    ...s,
    transcripts: { ...s.transcripts, [a.sessionId]: merged },
    journalEnd: end === null ? without(s.journalEnd, a.sessionId) : { ...s.journalEnd, [a.sessionId]: end },
    journalRead: a.read === undefined ? s.journalRead : { ...s.journalRead, [a.sessionId]: a.read },
  };
  return a.sessionId === s.viewed ? { ...next, loading: false } : next;
}

/**
 * The chat just opened ends on a turn that lost its agent and nothing connects it now: the deck
 * offers the reconnect, as it did to the page that saw the failure (a reload or another chat in
 * between shows it again).
 */
function withLostAgent(before: StoreState, s: StoreState, sessionId: string): StoreState {
  if (!before.loading || s.loading || s.viewed !== sessionId || s.error) return s;
  const state = liveOf(s, sessionId).state;
  if (state === 'ready' || isBusy(state) || state === 'connecting') return s;
  const list = s.transcripts[sessionId] ?? [];
  const source = lostAgentSource(list[list.length - 1]);
  return source ? { ...s, error: { sessionId, source, fromJournal: true } } : s;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** The chat's permission requests gone: the one shown and those waiting behind it. */
function withoutPermissions(s: StoreState, sessionId: string): StoreState {
  return { ...s, permission: without(s.permission, sessionId), permissionWaiting: without(s.permissionWaiting, sessionId) };
}

/** The chat's questions gone: the one shown and those waiting behind it. */
function withoutQuestions(s: StoreState, sessionId: string): StoreState {
  return { ...s, question: without(s.question, sessionId), questionWaiting: without(s.questionWaiting, sessionId) };
}

/** The chat's permissions and questions gone. */
function withoutGates(s: StoreState, sessionId: string): StoreState {
  return withoutQuestions(withoutPermissions(s, sessionId), sessionId);
}

/** A gate the agent may open again before the first answer: the one shown, and a queue behind it. */
type Queued<R extends { sessionId: string; rpcId: unknown }> = { shown: Record<string, R>; waiting: Record<string, R[]> };

/**
 * A request of the agent's: shown when none is, else it waits behind the one shown (a tool run
 * beside another asks before the first answer); a request already held is refreshed in place.
 */
function addQueued<R extends { sessionId: string; rpcId: unknown }>(q: Queued<R>, request: R): Queued<R> {
  const id = request.sessionId;
  const shown = q.shown[id];
  if (!shown || shown.rpcId === request.rpcId) return { ...q, shown: { ...q.shown, [id]: request } };
  const waiting = q.waiting[id] ?? [];
  const next = waiting.some((w) => w.rpcId === request.rpcId) ? waiting.map((w) => (w.rpcId === request.rpcId ? request : w)) : [...waiting, request];
  return { ...q, waiting: { ...q.waiting, [id]: next } };
}

/** The request `rpcId` answered: the next waiting one is shown in its place. */
function answerQueued<R extends { sessionId: string; rpcId: unknown }>(q: Queued<R>, sessionId: string, rpcId: unknown): Queued<R> {
  const waiting = q.waiting[sessionId] ?? [];
  if (q.shown[sessionId]?.rpcId !== rpcId) {
    if (!waiting.some((w) => w.rpcId === rpcId)) return q;
    const rest = waiting.filter((w) => w.rpcId !== rpcId);
    return { ...q, waiting: rest.length ? { ...q.waiting, [sessionId]: rest } : without(q.waiting, sessionId) };
  }
  const [next, ...rest] = waiting;
  return {
    shown: next ? { ...q.shown, [sessionId]: next } : without(q.shown, sessionId),
    waiting: rest.length ? { ...q.waiting, [sessionId]: rest } : without(q.waiting, sessionId),
  };
}

function onPermissions(s: StoreState, f: (q: Queued<PermissionRequest>) => Queued<PermissionRequest>): StoreState {
  const before = { shown: s.permission, waiting: s.permissionWaiting };
  const q = f(before);
  return q === before ? s : { ...s, permission: q.shown, permissionWaiting: q.waiting };
}

function onQuestions(s: StoreState, f: (q: Queued<QuestionRequest>) => Queued<QuestionRequest>): StoreState {
  const before = { shown: s.question, waiting: s.questionWaiting };
  const q = f(before);
  return q === before ? s : { ...s, question: q.shown, questionWaiting: q.waiting };
}

/**
 * A chat shown anew reads its journal again, but the reply it is streaming stays as the page has
 * it: the journal holds only the reply's last snapshot, and the parts streamed after that snapshot
 * arrive no more.
 */
function withStreamingOnly(s: StoreState, id: string): Record<string, Entry[]> {
  const streaming = isBusy(liveOf(s, id).state) ? s.transcripts[id]?.filter((m) => m.streaming) : undefined;
  return streaming?.length ? { ...s.transcripts, [id]: streaming } : without(s.transcripts, id);
}

/** The state a session shows: a stop latch turns a busy report into "ready". */
export function latched(s: StoreState, id: string, state: SessionState): SessionState {
  return s.stopLatch[id] && isBusy(state) ? 'ready' : state;
}

function upsert(list: Entry[], id: string, f: (e: Entry | undefined) => Entry): Entry[] {
  const index = list.findIndex((m) => m.id === id);
  if (index < 0) return [...list, f(undefined)];
  const next = list.slice();
  next[index] = f(list[index]);
  return next;
}

/** `text` with a streamed part added, when `ahead` (its end a journal read brought) does not hold it yet. */
function extend(text: string, ahead: string, part: string): { text: string; ahead: string } {
  if (ahead === '') return { text: text + part, ahead };
  if (ahead.startsWith(part)) return { text, ahead: ahead.slice(part.length) };
  if (part.startsWith(ahead)) return { text: text + part.slice(ahead.length), ahead: '' };
  // the read's end went another way than the stream: the stream's parts are the reply
  return { text: text.slice(0, text.length - ahead.length) + part, ahead: '' };
}

/** An entry of a reply whose first text heard is placed at `at`: heard from its start or from its middle. */
function startedAt(e: Entry, at: number, fresh: boolean): Entry {
  if (e.content !== '' || e.heardFrom !== undefined) return e;
  if (at > 0) return { ...e, partial: true, heardFrom: at };
  if (!fresh) return e;
  const whole = { ...e };
  delete whole.partial;
  return whole;
}

/**
 * A reply with a part of its text put at `at`, the place the host gave it in the reply's text. A
 * part beyond the end of the text held leaves a stretch the page never heard (parts went out
 * before it listened): the part is shown after the text held, and the reply is marked so that a
 * read of the journal, which holds the reply as far as it has come, fills the stretch.
 */
function withPart(e: Entry, part: string, at: number): Entry {
  const place = at - (e.heardFrom ?? 0) + (e.heardAt ?? 0);
  if (place <= e.content.length) return { ...e, content: placePart(e.content, part, place) };
  return { ...e, content: e.content + part, partial: true, heardFrom: at, heardAt: e.content.length };
}

function applyChunk(s: StoreState, c: AssembledChunk, now: number | undefined): StoreState {
  const live = liveOf(s, c.sessionId);
  const toolRunning = live.runningTool !== null;
  const final = c.done && live.reported !== 'streaming' && !toolRunning;
  const thought = c.kind === 'thought' || c.kind === 'reasoning';
  let next = withTranscript(s, c.sessionId, (list) =>
    upsert(list, c.messageId, (e) => {
      // a reply of a turn the page heard nothing of before this part began before the page listened
      // (or of the reply the turn was streaming when the page joined it)
      const heardFromMiddle = (!isBusy(live.state) && live.reported === undefined) || live.joinedReply === c.messageId;
      const made: Entry = e ?? { id: c.messageId, role: 'assistant', content: '', thought: null, ...(heardFromMiddle ? { partial: true } : {}) };
      // the host places a reply's text (not its thought) in the message
      const at = !thought && typeof c.at === 'number' ? c.at : undefined;
      const { ahead: before, ...base } = at === undefined ? made : startedAt(made, at, e === undefined);
      const field = thought ? 'thought' : 'content';
      const grown = at === undefined ? extend(base[field] ?? '', before?.[field] ?? '', c.text) : null;
      const ahead = before ? { ...before, [field]: grown?.ahead ?? '' } : undefined;
      return {
        ...(grown ? { ...base, [field]: grown.text } : withPart(base, c.text, at ?? 0)),
        streaming: !c.done,
        ...(ahead && (ahead.content || ahead.thought) && !c.done ? { ahead } : {}),
      };
    }),
  );
  if (c.done) {
    next = withLive(next, c.sessionId, final ? { state: 'ready', streamingMessageId: null } : {});
  } else {
    const state = latched(next, c.sessionId, 'streaming');
    // a turn heard of first by its text (a page reloaded mid-turn) is timed from then on
    if (isBusy(state) && !isBusy(live.state) && now !== undefined && next.turnStarts[c.sessionId] === undefined) {
      next = { ...next, turnStarts: { ...next.turnStarts, [c.sessionId]: now } };
    }
    next = withLive(next, c.sessionId, { state, streamingMessageId: c.messageId, sawOutput: true });
  }
  return next;
}

function toolEntry(e: ToolEvent, before: ToolCall | undefined): ToolCall {
  const detail = typeof e.detail === 'string' ? e.detail : e.detail == null ? (before?.detail ?? '') : JSON.stringify(e.detail);
  return {
    toolCallId: e.toolCallId,
    title: e.title ?? before?.title ?? e.toolCallId,
    kind: e.kind ?? before?.kind ?? '',
    status: e.status ?? before?.status ?? 'pending',
    detail,
    path: e.path ?? before?.path ?? null,
    before: textOf(e.before) ?? before?.before ?? null,
    after: textOf(e.after) ?? before?.after ?? null,
    output: textOf(e.output) ?? before?.output ?? null,
  };
}

function textOf(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function applyTool(s: StoreState, e: ToolEvent): StoreState {
  const id = `tool-${e.toolCallId}`;
  // the text streamed before the call is done: what the agent writes after it comes as a message of its own
  const next = withTranscript(s, e.sessionId, (list) =>
    upsert(stopStreaming(list), id, (entry) => ({ id, role: 'tool', content: '', tool: toolEntry(e, entry?.tool) })),
  );
  const live = liveOf(next, e.sessionId);
  const running = toolFinished(e.status) ? (live.runningTool === e.toolCallId ? null : live.runningTool) : e.toolCallId;
  return withLive(next, e.sessionId, { sawTools: true, runningTool: running });
}

/** The status a tool card ends with when its turn ended while it ran (a stop, a give-up). */
export const ENDED_TOOL_STATUS = 'cancelled';

const runningCard = (m: Entry) => m.tool !== undefined && !toolFinished(m.tool.status);
const ended = (m: Entry): Entry => ({ ...m, tool: { ...m.tool!, status: ENDED_TOOL_STATUS } });

/** A chat whose turn is over runs no tool: a card still running is ended where it stands. */
function endRunningTools(list: Entry[]): Entry[] {
  return list.some(runningCard) ? list.map((m) => (runningCard(m) ? ended(m) : m)) : list;
}

/**
 * The cards of turns that are over, ended: a card a message of the user or a turn's end follows
 * belongs to a turn that ended (one a host that went away left running in the journal).
 */
function endToolsOfEndedTurns(list: Entry[]): Entry[] {
  let out: Entry[] | null = null;
  let over = false;
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const m = list[i]!;
    if (m.role === 'user' || (m.marker as { marker?: unknown } | null)?.marker === 'turn_cancelled') over = true;
    else if (over && runningCard(m)) (out ??= [...list])[i] = ended(m);
  }
  return out ?? list;
}

function stopStreaming(list: Entry[]): Entry[] {
  return list.some((m) => m.streaming) ? list.map((m) => (m.streaming ? { ...m, streaming: false } : m)) : list;
}

function mergePlan(before: PlanRecord | undefined, update: Record<string, unknown>): PlanRecord {
  const base: PlanRecord = before ?? {
    title: 'Plan ready for review',
    body: null,
    entries: [],
    rpcId: null,
    waiting: true,
    visible: false,
    userClosed: false,
  };
  const gate = (update.rpcId ?? update.requestId ?? null) as string | number | null;
  const rpcId = gate ?? base.rpcId;
  const toolCallId = typeof update.toolCallId === 'string' && update.toolCallId.trim() ? update.toolCallId.trim() : null;
  // A request the bar has not seen yet unfolds it again.
  const fresh = gate != null && gate !== base.rpcId && gate !== base.closedRpcId;
  // A bar the user closed stays closed for more of the plan it was closed on (the same request,
  // the same tool call, or a plan naming neither), as the host's stored bar does.
  const reopened = base.userClosed && (gate != null ? gate !== base.closedRpcId : toolCallId != null && toolCallId !== base.closedToolCallId);
  const userClosed = base.userClosed && !reopened;
  const entries = Array.isArray(update.entries) ? (update.entries as PlanEntry[]) : base.entries;
  return {
    ...base,
    title: typeof update.title === 'string' && update.title ? update.title : base.title,
    entries,
    body: typeof update.body === 'string' ? update.body : base.body,
    rpcId,
    toolCallId: toolCallId ?? base.toolCallId ?? null,
    waiting: rpcId != null ? true : base.waiting,
    // every plan of the agent is shown, a plain update of its steps too; only a review request can be answered
    visible: !userClosed,
    userClosed,
    closedRpcId: reopened ? null : base.closedRpcId,
    closedToolCallId: reopened ? null : base.closedToolCallId,
    dismissed: fresh || reopened ? false : base.dismissed,
  };
}

function withHeld(s: StoreState, key: string, on: boolean): StoreState {
  if (!!s.held[key] === on) return s;
  return { ...s, held: on ? { ...s.held, [key]: true } : without(s.held, key) };
}

/** Whether any send of the page is on its way. */
export function isSending(s: StoreState): boolean {
  return Object.keys(s.inFlight).length > 0;
}

function reduceQueue(s: StoreState, a: QueueAction): StoreState {
  switch (a.type) {
    case 'queue_add':
      return { ...s, queues: Q.enqueue(s.queues, a.key, a.item).queues };
    case 'queue_next': {
      // only a chat's own queue goes out by itself; a new chat's waits for its id
      if (a.key === Q.DRAFT_KEY || s.outbox[a.key]) return s;
      const state = s.live[a.key]?.state;
      const may = Q.mayFlush({
        state,
        connecting: state === 'connecting',
        inFlight: (s.inFlight[a.key] ?? 0) > 0,
        hold: !!s.held[a.key],
        queued: s.queues[a.key]?.length ?? 0,
      });
      const taken = may ? Q.takeHead(s.queues, a.key) : null;
      return taken ? { ...s, queues: taken.queues, outbox: { ...s.outbox, [a.key]: taken.item } } : s;
    }
    case 'queue_settled': {
      const item = s.outbox[a.key];
      if (!item) return s;
      const next: StoreState = { ...s, outbox: without(s.outbox, a.key) };
      if (a.outcome === 'sent') return next;
      const back = { ...next, queues: Q.requeueFront(next.queues, a.key, item).queues };
      if (a.outcome === 'failed') return withHeld(back, a.key, false);
      // nothing was sent: pause until the user acts, unless the chat is plainly not taking sends
      const live = s.live[a.key];
      const over = live && (live.state === 'ready' || live.state === 'disconnected' || !!live.lastError);
      return over ? back : withHeld(back, a.key, true);
    }
    case 'queue_remove':
      return { ...s, queues: Q.removeItem(s.queues, a.key, a.itemId) };
    case 'queue_move':
      return { ...s, queues: Q.moveItem(s.queues, a.key, a.itemId, a.to) };
    case 'queue_edit': {
      const next = Q.editItem(s.queues, a.key, a.itemId, a.text);
      return next === 'empty' ? s : { ...s, queues: next };
    }
    case 'queue_restore':
      return { ...s, queues: Q.restoreItem(s.queues, a.key, a.item, a.index) };
    case 'queue_clear':
      return s.queues[a.key] ? { ...s, queues: Q.clear(s.queues, a.key) } : s;
    case 'queue_adopt_draft':
      return { ...s, queues: Q.adoptDraft(s.queues, a.sessionId), held: without(s.held, Q.DRAFT_KEY) };
    case 'queue_replace': {
      const queues = a.queues ?? s.queues;
      const held = a.held ?? s.held;
      // the handlers write back what they read when nothing changed: no render for that
      return queues === s.queues && held === s.held ? s : { ...s, queues, held };
    }
    case 'hold':
      return withHeld(s, a.key, a.on);
    case 'send_begin':
      return { ...s, inFlight: { ...s.inFlight, [a.key]: (s.inFlight[a.key] ?? 0) + 1 } };
    case 'send_end': {
      const n = (s.inFlight[a.key] ?? 0) - 1;
      if (n > 0) return { ...s, inFlight: { ...s.inFlight, [a.key]: n } };
      // the send that waited for the stopped agent is answered: the chat's stop is over
      return { ...s, inFlight: without(s.inFlight, a.key), stopped: without(s.stopped, a.key) };
    }
    case 'draft_echo':
      return s.draftEcho === a.entry ? s : { ...s, draftEcho: a.entry };
  }
}

export function reduce(s: StoreState, a: Action): StoreState {
  switch (a.type) {
    case 'view':
      return {
        ...s,
        // the echo of a new chat's message goes once another chat is shown
        draftEcho: a.sessionId === null ? s.draftEcho : null,
        viewed: a.sessionId,
        // the chat opened shows, or the user went to another one
        opening: a.sessionId !== s.viewed || a.sessionId === s.opening ? null : s.opening,
        loading: a.sessionId !== null && !a.keep,
        stall: null,
        retry: null,
        error: null,
        transcripts: a.keep || a.sessionId === null ? s.transcripts : withStreamingOnly(s, a.sessionId),
        journalEnd: a.keep || a.sessionId === null ? s.journalEnd : without(s.journalEnd, a.sessionId),
      };
    case 'opening':
      // a chat opened with no add on its way (a new chat of a project) holds nothing
      if (a.sessionId && s.opening === null) return s;
      return { ...s, opening: a.sessionId !== null && a.sessionId === s.viewed ? null : a.sessionId };
    case 'loaded':
      return withLostAgent(s, installRead(s, a), a.sessionId);
    case 'local_user':
      return withTranscript(s, a.sessionId, (list) => {
        // the host's own copy may already be here when the send answered late
        let last = list.length - 1;
        while (last >= 0 && list[last]!.role !== 'user') last -= 1;
        const copy = last >= 0 && list[last]!.content === a.text && !list[last]!.id.startsWith('local-');
        const onlyLiveAfter = list.slice(last + 1).every((m) => m.streaming || m.tool);
        return copy && onlyLiveAfter ? list : [...list, { id: a.id, role: 'user', content: a.text }];
      });
    case 'local_drop':
      return (s.transcripts[a.sessionId] ?? []).some((m) => m.id === a.id)
        ? withTranscript(s, a.sessionId, (list) => list.filter((m) => m.id !== a.id))
        : s;
    case 'chunks':
      return a.chunks.reduce((at, c) => applyChunk(at, c, a.now), s);
    case 'tools':
      return a.events.reduce(applyTool, s);
    case 'state': {
      const state = latched(s, a.sessionId, a.state);
      const latch = isBusy(a.state) ? s.stopLatch : without(s.stopLatch, a.sessionId);
      // a turn that runs after the stop: the stop is over
      const stopped = isBusy(state) ? without(s.stopped, a.sessionId) : s.stopped;
      const wasBusy = isBusy(liveOf(s, a.sessionId).state);
      const starts = !isBusy(state) ? without(s.turnStarts, a.sessionId) : wasBusy ? s.turnStarts : { ...s.turnStarts, [a.sessionId]: a.now };
      let next: StoreState = withLive({ ...s, stopLatch: latch, stopped, turnStarts: starts }, a.sessionId, {
        state,
        reported: a.state,
        streamingMessageId: isBusy(state) ? (a.streamingMessageId ?? liveOf(s, a.sessionId).streamingMessageId) : null,
        ...(a.title !== undefined ? { title: a.title } : {}),
        ...(a.lastError !== undefined ? { lastError: a.lastError } : {}),
        ...(isBusy(state) ? {} : { sawOutput: false, sawTools: false, runningTool: null, waitingOnTool: null }),
        ...(isBusy(state) && a.waitingOnTool !== undefined ? { waitingOnTool: a.waitingOnTool } : {}),
        ...(a.joined ? { joinedReply: a.streamingMessageId ?? null } : {}),
      });
      if (!isBusy(state)) next = withTranscript(next, a.sessionId, endRunningTools);
      if (a.sessionId === s.viewed) {
        if (!isBusy(state)) next = withTranscript({ ...next, retry: null, stall: null }, a.sessionId, stopStreaming);
        if (next.error?.fromJournal && (state === 'ready' || state === 'connecting' || isBusy(state))) next = { ...next, error: null };
        // a new error of the agent (a crash, a failed start) opens the deck with its code and text
        const before = liveOf(s, a.sessionId).lastError;
        if (a.lastError?.message && a.lastError.message !== before?.message) {
          next = { ...next, error: { sessionId: a.sessionId, source: a.lastError } };
        }
      }
      return next;
    }
    case 'user_message': {
      const next = withTranscript(s, a.sessionId, (list) => {
        if (list.some((m) => m.id === a.message.id)) return list;
        const cleaned = list.filter((m) => !(m.id.startsWith('local-') && m.role === 'user' && m.content === a.message.content));
        const at = a.beside ? cleaned.findIndex((m) => m.id === a.beside) : -1;
        const row: Entry = { ...a.message, role: a.message.role || 'user' };
        return at >= 0 ? [...cleaned.slice(0, at), row, ...cleaned.slice(at)] : [...cleaned, row];
      });
      return a.interjection ? { ...next, turnStarts: { ...next.turnStarts, [a.sessionId]: a.now } } : next;
    }
    case 'turn_marker': {
      const given = (a.marker as { messageId?: unknown } | null)?.messageId;
      const id = typeof given === 'string' && given ? given : `marker-${(s.transcripts[a.sessionId] ?? []).length}-${Date.now()}`;
      let next = withTranscript(s, a.sessionId, (list) =>
        list.some((m) => m.id === id) ? stopStreaming(list) : [...stopStreaming(list), { id, role: 'marker', content: '', marker: a.marker }],
      );
      next = { ...withoutGates(next, a.sessionId), turnStarts: without(next.turnStarts, a.sessionId) };
      return a.sessionId === s.viewed ? { ...next, stall: null } : next;
    }
    case 'turn_error': {
      const streamingId = liveOf(s, a.sessionId).streamingMessageId;
      let next = withTranscript(s, a.sessionId, (list) => {
        const target =
          list.find((m) => m.id === streamingId && m.role === 'assistant') ??
          list.find((m) => a.messageId != null && m.id === a.messageId) ??
          [...list].reverse().find((m) => m.role === 'assistant' && (m.streaming || m.content === ''));
        const failure = { content: a.text, isError: true, failedWith: a.source };
        if (target) return list.map((m) => (m === target ? { ...m, ...failure, streaming: false } : m));
        return [...list, { id: a.messageId ?? `error-${list.length}-${Date.now()}`, role: 'assistant', ...failure }];
      });
      next = withoutGates(next, a.sessionId);
      return a.sessionId === s.viewed ? { ...next, retry: null, error: { sessionId: a.sessionId, source: a.source } } : next;
    }
    case 'ready': {
      const next = withLive({ ...s, turnStarts: without(s.turnStarts, a.sessionId) }, a.sessionId, {
        state: 'ready',
        streamingMessageId: null,
        sawOutput: false,
        sawTools: false,
        runningTool: null,
        waitingOnTool: null,
      });
      return a.sessionId === s.viewed
        ? withTranscript({ ...next, stall: null }, a.sessionId, stopStreaming)
        : next;
    }
    // the agent waits for the user: what it wrote before asking is no longer being written
    case 'permission':
      return onPermissions(withTranscript(s, a.request.sessionId, stopStreaming), (q) => addQueued(q, a.request));
    case 'question':
      return onQuestions(withTranscript(s, a.request.sessionId, stopStreaming), (q) => addQueued(q, a.request));
    case 'clear_gates':
      return withoutGates(s, a.sessionId);
    case 'gate_answered':
      // The agent may ask again before the answer's reply arrives: only the answered request goes.
      if (a.gate === 'permission') return onPermissions(s, (q) => answerQueued(q, a.sessionId, a.rpcId));
      return onQuestions(s, (q) => answerQueued(q, a.sessionId, a.rpcId));
    case 'invalidate': {
      const ids = a.sessions.length ? a.sessions : [...new Set([...Object.keys(s.permission), ...Object.keys(s.question), ...Object.keys(s.plan)])];
      let next = s;
      for (const id of ids) {
        const plan = next.plan[id];
        next = {
          ...withoutGates(next, id),
          plan: plan ? { ...next.plan, [id]: { ...plan, waiting: false } } : next.plan,
        };
      }
      return next;
    }
    case 'plan': {
      const plan = mergePlan(s.plan[a.sessionId], a.update);
      // a plan put up for review waits for the user, as a permission does
      const asks = (a.update.rpcId ?? a.update.requestId) != null;
      const next = asks ? withTranscript(s, a.sessionId, stopStreaming) : s;
      return { ...next, plan: { ...next.plan, [a.sessionId]: plan } };
    }
    case 'plan_hide': {
      const plan = s.plan[a.sessionId];
      if (!plan) return s;
      // The agent waits on a review asked before the answered one: the host shows it in its place.
      if (a.rpcId != null && plan.rpcId != null && plan.rpcId !== a.rpcId) return s;
      return { ...s, plan: { ...s.plan, [a.sessionId]: { ...plan, visible: false, waiting: false, rpcId: null, userClosed: false } } };
    }
    case 'plan_chrome': {
      const plan = s.plan[a.sessionId];
      return plan ? { ...s, plan: { ...s.plan, [a.sessionId]: { ...plan, ...a.patch } } } : s;
    }
    case 'plan_restore':
      return s.plan[a.sessionId] ? s : { ...s, plan: { ...s.plan, [a.sessionId]: a.record } };
    case 'stall':
      return { ...s, stall: a.banner };
    case 'heartbeat': {
      const next = withLive(s, a.sessionId, { sawTools: true });
      return a.sessionId === s.viewed ? { ...next, stall: null } : next;
    }
    case 'retry':
      return { ...s, retry: { attempt: a.attempt, max: a.max, reason: a.reason } };
    case 'usage':
      return { ...s, usage: { ...s.usage, [a.sessionId]: a.usage } };
    case 'marker':
      return withTranscript(s, a.sessionId, (list) => (list.some((m) => m.id === a.entry.id) ? list : [...list, a.entry]));
    case 'error':
      return { ...s, error: keepCause(s.error, a.error) };
    case 'stop':
      return { ...s, stopLatch: { ...s.stopLatch, [a.sessionId]: true }, stopped: { ...s.stopped, [a.sessionId]: true }, stall: null };
    default:
      return reduceQueue(s, a);
  }
}

/** The stall banner's tier: the event's when it is a known one, else derived from what the turn showed. */
export function stallTier(tier: unknown, live: LiveSession | undefined): string {
  const known = ['pre_first_token', 'working_tools', 'post_output', 'post_first_token', 'maybe_done'];
  if (typeof tier === 'string' && known.includes(tier)) return tier;
  if (live?.sawOutput && !live.runningTool) return 'maybe_done';
  if (live?.sawOutput) return 'post_output';
  if (live?.sawTools) return 'working_tools';
  return 'pre_first_token';
}

/** A usage sample that is a turn total or looks cumulative is no context measure. */
export function isContextSample(u: Record<string, unknown>): boolean {
  const source = typeof u.source === 'string' ? u.source : '';
  if (['turn_completed', 'response_completed', 'prompt_result', 'turn_usage'].includes(source) || source.includes('turn_completed')) {
    return false;
  }
  const cached = Number(u.cachedReadTokens ?? 0);
  const input = Number(u.inputTokens ?? 0);
  const total = Number(u.totalTokens ?? 0);
  if (cached > 50_000 && input > 0 && cached >= 0.4 * input && total > 200_000) return false;
  return typeof u.totalTokens === 'number';
}
