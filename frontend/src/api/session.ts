import { HostError } from '../host/errors';
import { permissionRequestsOf, type PermissionRequest, type QuestionRequest } from './prompts';
import { hasHost, hostServes, invoke, type InvokeArgs, type InvokeResult } from '../host';
import type { ChatMessage, ComposerPrefs, Project, SessionRow, SessionStatePayload, SkillRow } from '../host/contract';
import { runHostCall, type HostCall } from './call';
import { skillsListing } from './extensions';

export type { Project };

/** A row of the sessions index, as the host answers it. */
export type { SessionRow };

/** A message of a chat's journal, as the host answers it. */
export type ChatMessageStored = ChatMessage;

/** The states the host reports a chat's agent in. */
export type SessionState = SessionStatePayload['state'];

export type { SessionStatePayload };

/** The state record answered outside any host. */
export function standbySessionState(): SessionStatePayload {
  return {
    sessionId: null,
    agentSessionId: null,
    state: 'idle',
    lastError: null,
    streamingMessageId: null,
    backend: 'browser',
    modelId: null,
    projectPath: null,
    title: null,
  };
}

export const CONNECT_TIMEOUT_SECONDS = 100;

export async function projectsList(): Promise<Project[]> {
  if (!hasHost()) return [];
  const rows = await invoke('projects_list');
  return Array.isArray(rows) ? rows : [];
}

export async function sessionsList(): Promise<SessionRow[]> {
  if (!hasHost()) return [];
  const rows = await invoke('sessions_list');
  return Array.isArray(rows) ? rows : [];
}

/**
 * One read started before anyone asks for it. The next read takes its answer when it asks for the
 * same key while the answer is fresh; any read drops it, so that every later one asks the host.
 */
export function readAhead<T>(freshMs: number, now: () => number = Date.now) {
  let held: { key: string; at: number; answer: Promise<T>; value: { rows: T } | null } | null = null;
  const fresh = (key: string | null) => held !== null && held.key === key && now() - held.at <= freshMs;
  return {
    start(key: string, read: () => Promise<T>): void {
      const answer = read();
      const h: NonNullable<typeof held> = { key, at: now(), answer, value: null };
      // an answer nobody takes is no failure of the page
      answer.then(
        (rows) => void (h.value = { rows }),
        () => undefined,
      );
      held = h;
    },
    take(key: string | null): Promise<T> | null {
      const h = held;
      const answer = fresh(key) ? h!.answer : null;
      held = null;
      return answer;
    },
    /** Settles once the held read has its answer (or failure). */
    settled(): Promise<void> {
      const answer = held?.answer ?? Promise.resolve();
      return answer.then(
        () => undefined,
        () => undefined,
      );
    },
    /** The fresh answer for `key` when it has already come (taken: the next read asks the host). */
    takeAnswered(key: string): { rows: T } | null {
      if (!fresh(key) || held!.value === null) return null;
      const { value } = held!;
      held = null;
      return value;
    },
  };
}

// Past a few seconds (a set-up screen came first) the chat may have moved on.
const journalEndAhead = readAhead<ChatMessageStored[]>(3000);

/** How many rows from the end a chat not shown yet is painted from, before its whole journal. */
export const FIRST_ROWS = 120;

let journalReads = 0;
let journalWaiters: (() => void)[] = [];

/**
 * Settles once no chat journal is being read, or after `atMostMs` (an answer lost with the host
 * link holds nothing back for good). A read that starts processes on the host waits for it: the
 * journal of a long chat is the slowest answer before the chat paints, and the host gives it about
 * half as fast while it starts processes beside it.
 */
export function journalReadsSettled(atMostMs = 2000): Promise<void> {
  if (journalReads === 0) return Promise.resolve();
  return new Promise((resolve) => {
    journalWaiters.push(resolve);
    setTimeout(resolve, atMostMs);
  });
}

async function readJournal(id: string, reconcile: boolean | null, tail?: { fromId: string } | { last: number }): Promise<ChatMessageStored[]> {
  journalReads += 1;
  try {
    const args = tail === undefined ? { id, reconcile } : { id, reconcile, ...tail };
    const rows = await invoke('session_messages', args);
    return Array.isArray(rows) ? rows : [];
  } finally {
    journalReads -= 1;
    if (journalReads === 0) {
      const waiters = journalWaiters;
      journalWaiters = [];
      waiters.forEach((resolve) => resolve());
    }
  }
}

/**
 * Starts reading the journal of the chat the workbench will show, while the page is still loading
 * and checking the set-up: the journal of a long chat is the slowest answer before its first paint.
 */
export function readSessionMessagesAhead(id: string): void {
  if (hasHost()) journalEndAhead.start(id, () => readJournal(id, null, { last: FIRST_ROWS }));
}

export async function sessionMessages(id: string, reconcile: boolean | null = null): Promise<ChatMessageStored[]> {
  if (!hasHost()) return [];
  // the last rows read ahead are older than this read: no later one takes them
  void journalEndAhead.take(null);
  return readJournal(id, reconcile);
}

/**
 * The chat's journal from the message `fromId` on (that message included), or the whole journal
 * when it no longer holds that message: what a page that shows the chat reads after a turn.
 */
export async function sessionMessagesFrom(id: string, fromId: string): Promise<ChatMessageStored[]> {
  if (!hasHost()) return [];
  return readJournal(id, null, { fromId });
}

/** Settles once the last rows read ahead at start have come (or failed); at once when none were asked for. */
export function sessionMessagesAheadSettled(): Promise<void> {
  return journalEndAhead.settled();
}

/**
 * The last rows of the chat read ahead at start, when they have already come: a workbench that
 * mounts after them shows them in its first render.
 */
export function sessionMessagesLastAnswered(id: string): ChatMessageStored[] | null {
  const answered = journalEndAhead.takeAnswered(id);
  return answered && Array.isArray(answered.rows) ? answered.rows : null;
}

/** The last `FIRST_ROWS` messages of the chat's journal (all of a shorter one). */
export async function sessionMessagesLast(id: string): Promise<ChatMessageStored[]> {
  if (!hasHost()) return [];
  return journalEndAhead.take(id) ?? readJournal(id, null, { last: FIRST_ROWS });
}

export async function sessionGetState(): Promise<SessionStatePayload> {
  if (!hasHost()) return standbySessionState();
  return invoke('session_get_state');
}

/** The states of every chat the host holds, live or in the background (none on a mirror, which does not tell them). */
export async function sessionsRuntimeStates(): Promise<SessionStatePayload[]> {
  if (!hasHost() || !hostServes('sessions_runtime_states')) return [];
  return invoke('sessions_runtime_states');
}

export interface SendInput {
  text: string;
  displayText?: string | null;
  attachments?: { path: string; name: string; isDir?: boolean }[] | null;
  sessionId?: string | null;
}

export function sessionSend(input: SendInput): Promise<SessionStatePayload> {
  return invoke('session_send', {
    text: input.text,
    displayText: input.displayText ?? null,
    attachments: input.attachments ?? null,
    sessionId: input.sessionId ?? null,
  });
}

export interface ConnectInput {
  projectPath?: string | null;
  sessionId?: string | null;
  mode?: string | null;
  sshAlias?: string | null;
}

type Timers = {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

const browserTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** A connect's call, bounded by the front end's own limit of 100 s. */
async function withinConnectLimit(call: Promise<SessionStatePayload>, timers: Timers): Promise<SessionStatePayload> {
  let timer: unknown;
  const limit = new Promise<never>((_, reject) => {
    timer = timers.setTimeout(
      () =>
        reject(
          new HostError(`CONNECT_FAILED: connect timed out after ${CONNECT_TIMEOUT_SECONDS}s`, 'CONNECT_FAILED'),
        ),
      CONNECT_TIMEOUT_SECONDS * 1000,
    );
  });
  try {
    return await Promise.race([call, limit]);
  } finally {
    timers.clearTimeout(timer);
  }
}

/** Connects a session, bounded by the front end's own limit of 100 s. */
export async function sessionConnect(
  input: ConnectInput,
  call: (args: InvokeArgs<'session_connect'>) => Promise<SessionStatePayload> = (args) => invoke('session_connect', args),
  timers: Timers = browserTimers,
  host: () => boolean = hasHost,
): Promise<SessionStatePayload> {
  if (!host()) return { ...standbySessionState(), sessionId: input.sessionId ?? null, projectPath: input.projectPath ?? null };
  const sshAlias = input.sshAlias?.trim() ? input.sshAlias.trim() : null;
  const args = {
    projectPath: input.projectPath ?? null,
    sessionId: input.sessionId ?? null,
    mode: input.mode ?? null,
    sshAlias,
  };
  return withinConnectLimit(call(args), timers);
}

/**
 * Connects the live chat's agent again (after it exited) with the options the chat was connected
 * with, bounded as a connect is.
 */
export function sessionReattach(
  call: () => Promise<SessionStatePayload> = () => invoke('session_reattach'),
  timers: Timers = browserTimers,
): Promise<SessionStatePayload> {
  return withinConnectLimit(call(), timers);
}

export interface ReconnectCalls {
  state(): Promise<SessionStatePayload>;
  reattach(): Promise<SessionStatePayload>;
  connect(input: ConnectInput): Promise<SessionStatePayload>;
}

const hostReconnectCalls: ReconnectCalls = { state: sessionGetState, reattach: () => sessionReattach(), connect: (input) => sessionConnect(input) };

/**
 * Connects a chat's agent again: the host's live chat through `session_reattach` (its own connect
 * options kept: mode, remote host), any other chat through `session_connect`.
 */
export async function sessionReconnect(
  sessionId: string | null,
  projectPath: string | null,
  calls: ReconnectCalls = hostReconnectCalls,
  host: () => boolean = hasHost,
): Promise<SessionStatePayload> {
  if (sessionId && host()) {
    const live = await calls.state().catch(() => null);
    if (live?.sessionId === sessionId) return calls.reattach();
  }
  return calls.connect({ sessionId, projectPath });
}

export function sessionStop(sessionId: string | null): Promise<unknown> {
  return invoke('session_stop', { sessionId });
}

export function sessionInterject(input: {
  text: string;
  displayText?: string | null;
  attachments?: unknown[] | null;
  sessionId: string;
}): Promise<unknown> {
  return invoke('session_interject', {
    text: input.text,
    displayText: input.displayText ?? null,
    attachments: input.attachments ?? null,
    sessionId: input.sessionId,
  });
}

export function sessionResolvePermission(args: {
  rpcId: string | number;
  decision: string;
  optionId: string;
  scopeKey: string | null;
  sessionId: string;
  options: unknown;
  toolName: string | null;
}): Promise<unknown> {
  return invoke('session_resolve_permission', {
    rpcId: args.rpcId as number, // the host numbers its gates: it reads no other id
    decision: args.decision,
    optionId: args.optionId,
    scopeKey: args.scopeKey,
    sessionId: args.sessionId,
    options: args.options ?? null,
    toolName: args.toolName,
  });
}

export function sessionResolveAskUser(args: {
  decision: 'accepted' | 'cancelled';
  answers: Record<string, string> | null;
  rpcId: string | number;
  sessionId: string;
}): Promise<unknown> {
  return invoke('session_resolve_ask_user', {
    decision: args.decision,
    answers: args.answers,
    rpcId: args.rpcId as number, // the host numbers its gates: it reads no other id
    sessionId: args.sessionId,
  });
}

export function sessionResolvePlan(args: {
  decision: 'approved' | 'cancelled';
  rpcId: string | number;
  sessionId: string;
  feedback?: string | null;
}): Promise<unknown> {
  return invoke('session_resolve_plan', {
    decision: args.decision,
    rpcId: args.rpcId as number, // the host numbers its gates: it reads no other id
    sessionId: args.sessionId,
    feedback: args.feedback ?? null,
  });
}

export function sessionRename(id: string, title: string): Promise<SessionRow> {
  return invoke('session_rename', { id, title });
}

export function sessionSetPinned(id: string, pinned: boolean): Promise<SessionRow> {
  return invoke('session_set_pinned', { id, pinned });
}

export function sessionSetArchived(id: string, archived: boolean): Promise<SessionRow> {
  return invoke('session_set_archived', { id, archived });
}

export function sessionDelete(id: string): Promise<null> {
  return invoke('session_delete', { id });
}

export function projectAdd(path: string, trust: boolean): Promise<Project> {
  return invoke('project_add', { path, trust });
}

export function projectTrust(id: string): Promise<Project> {
  return invoke('project_trust', { id });
}

/** A folder picked in the native dialog becomes a project; the host requires the trust flag. */
export function projectAddDialog(trust = false): Promise<Project | null> {
  return invoke('project_add_dialog', { trust });
}

export function sessionSetPolicy(args: { policy: string; projectId: string | null; sessionId: string | null }): Promise<unknown> {
  return invoke('session_set_policy', { policy: args.policy, projectId: args.projectId, sessionId: args.sessionId });
}

export function sessionSetModel(args: { modelId: string; projectId: string | null; sessionId: string | null }): Promise<unknown> {
  return invoke('session_set_model', { modelId: args.modelId, projectId: args.projectId, sessionId: args.sessionId });
}

/** Titles a new chat from its first message at once; a better title may follow as "session://title". */
export function sessionAutoTitle(id: string, firstMessage: string): Promise<SessionRow> {
  return invoke('session_auto_title', { id, firstMessage });
}

/** Stores the composer preferences given (a key left out or null is not given). */
export function composerPrefsSet(args: InvokeArgs<'composer_prefs_set'>): Promise<InvokeResult<'composer_prefs_set'>> {
  return invoke('composer_prefs_set', args);
}

/** Stores one composer preference (the others are sent as null: not given). */
export function composerPrefsSetMode(args: { projectId: string | null; sessionId: string | null; mode: string }): Promise<unknown> {
  return composerPrefsSet({
    projectId: args.projectId,
    sessionId: args.sessionId,
    modelId: null,
    effort: null,
    mode: args.mode,
    permissionPolicy: null,
  });
}

/** The skills of a project; those of an SSH project are read on its host. */
export async function skillsList(projectPath: string | null, sshAlias: string | null = null): Promise<SkillRow[]> {
  if (!hasHost() || !hostServes('skills_list')) return [];
  const rows = await skillsListing({ projectPath, sshAlias });
  if (Array.isArray(rows)) return rows;
  return Array.isArray(rows?.skills) ? rows.skills : [];
}

export function openExternalUrl(url: string): Promise<unknown> {
  return invoke('open_external_url', { url });
}

export function desktopNotifyShow(title: string, body: string, sessionId: string | null): Promise<unknown> {
  return invoke('desktop_notify_show', { title, body, sessionId });
}

export function sessionCreate(projectId: string | null): Promise<SessionRow> {
  return invoke('session_create', { projectId, title: null, scheduled: null });
}

/** Every permission request of the chat still waiting for an answer, oldest first. */
export async function sessionPendingPermissions(sessionId: string): Promise<PermissionRequest[]> {
  const gate = await invoke('session_pending_permission', { sessionId });
  return gate ? permissionRequestsOf(gate) : [];
}

/**
 * Every question of the chat still waiting for an answer, oldest first. An answer that lists none
 * (a host before the list) is read as the gate's question alone.
 */
export async function sessionPendingQuestions(sessionId: string): Promise<QuestionRequest[]> {
  const gate = await invoke('session_pending_ask_user', { sessionId });
  if (!gate) return [];
  const open = Array.isArray(gate.openRequests) && gate.openRequests.length ? gate.openRequests : [gate];
  return open.map(({ rpcId, sessionId: sid, questions }) => ({ rpcId, sessionId: sid, questions }));
}

export function sessionFork(args: InvokeArgs<'session_fork'>): Promise<InvokeResult<'session_fork'>> {
  return invoke('session_fork', args);
}

export function sessionImportTranscript(args: InvokeArgs<'session_import_transcript'>): Promise<InvokeResult<'session_import_transcript'>> {
  return invoke('session_import_transcript', args);
}

export function sessionImportTranscriptFile(args: InvokeArgs<'session_import_transcript_file'>): Promise<InvokeResult<'session_import_transcript_file'>> {
  return invoke('session_import_transcript_file', args);
}

export function sessionMoveToProject(args: InvokeArgs<'session_move_to_project'>): Promise<InvokeResult<'session_move_to_project'>> {
  return invoke('session_move_to_project', args);
}

export function sessionPlanChromeGet(args: InvokeArgs<'session_plan_chrome_get'>): Promise<InvokeResult<'session_plan_chrome_get'>> {
  return invoke('session_plan_chrome_get', args);
}

export function sessionPlanChromeSet(args: InvokeArgs<'session_plan_chrome_set'>): Promise<InvokeResult<'session_plan_chrome_set'>> {
  return invoke('session_plan_chrome_set', args);
}

export function sessionRewindPoints(args: InvokeArgs<'session_rewind_points'>): Promise<InvokeResult<'session_rewind_points'>> {
  return invoke('session_rewind_points', args);
}

export function sessionsSearch(args: InvokeArgs<'sessions_search'>): Promise<InvokeResult<'sessions_search'>> {
  return invoke('sessions_search', args);
}

export function sessionAgentPlanSnapshot(args: InvokeArgs<'session_agent_plan_snapshot'>): Promise<InvokeResult<'session_agent_plan_snapshot'>> {
  return invoke('session_agent_plan_snapshot', args);
}

export function sessionInterruptContext(args: InvokeArgs<'session_interrupt_context'>): Promise<InvokeResult<'session_interrupt_context'>> {
  return invoke('session_interrupt_context', args);
}

export function sessionPrewarm(args?: InvokeArgs<'session_prewarm'>): Promise<InvokeResult<'session_prewarm'>> {
  return invoke('session_prewarm', args);
}

/** The rewinds of a chat: back to a point of its history, or dropping its last message. */
export type RewindCommand = 'session_rewind_execute' | 'session_rewind_drop_last_user';

export function sessionRewind<C extends RewindCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}

/** The commands of a chat's menu: its agent's link, its automation mark, its project. */
export type SessionMenuCommand = 'session_disconnect' | 'session_set_scheduled' | 'session_set_project';

export function sessionMenuCommand<C extends SessionMenuCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}

/**
 * A page of the chat's journal: `count` rows from the place `start` (the last page when null), with
 * the number of rows the journal holds and the place the page starts at. With `messageId`, the
 * page of `count` rows (counted from the start) that holds that message, where the journal has it.
 */
export async function sessionMessagesPage(
  id: string,
  start: number | null,
  count: number,
  messageId: string | null = null,
): Promise<{ total: number; start: number; rows: ChatMessageStored[] }> {
  if (!hasHost()) return { total: 0, start: 0, rows: [] };
  const page = await invoke('session_messages_page', messageId === null ? { id, start, count } : { id, start, count, messageId });
  return { total: page.total, start: page.start, rows: Array.isArray(page.rows) ? page.rows : [] };
}

export function composerPrefsResolve(projectId: string | null, sessionId: string | null): Promise<ComposerPrefs> {
  return invoke('composer_prefs_resolve', { projectId, sessionId });
}

export function composerPrefsSetEffort(projectId: string | null, sessionId: string | null, effort: string): Promise<ComposerPrefs> {
  return composerPrefsSet({ projectId, sessionId, effort });
}
