/**
 * What the task views show, worked out from the workbench's session store: which turns are
 * running, how far their plans are, the sessions by state, the stall timeline and a batch run.
 */
import type { Project, SessionRow, SessionState } from '../api/session';
import type { BatchRunResult } from '../host/contract';
import { shownTitle } from '../ui/chatTitle';

export interface PlanItem {
  content?: unknown;
  status?: unknown;
  priority?: unknown;
}

export interface PlanProgress {
  done: number;
  total: number;
  /** The entry worked on now (the first in progress, else the first pending); null when none. */
  current: string | null;
}

/** The plan's progress: cancelled entries count neither as done nor as left to do. */
export function planProgress(entries: unknown): PlanProgress | null {
  if (!Array.isArray(entries) || entries.length === 0) return null;
  const items = entries.filter((e): e is PlanItem => !!e && typeof e === 'object');
  const kept = items.filter((e) => planStatus(e.status) !== 'cancelled');
  if (kept.length === 0) return null;
  const text = (e: PlanItem | undefined) => (e && typeof e.content === 'string' && e.content.trim() ? e.content.trim() : null);
  const current = text(kept.find((e) => planStatus(e.status) === 'in_progress')) ?? text(kept.find((e) => planStatus(e.status) === 'pending'));
  return { done: kept.filter((e) => planStatus(e.status) === 'completed').length, total: kept.length, current };
}

export type PlanStatus = 'pending' | 'in_progress' | 'completed' | 'cancelled';
export const PLAN_COLUMNS: readonly PlanStatus[] = ['pending', 'in_progress', 'completed', 'cancelled'];

/** An entry's status as one of the board's columns; an unknown or missing one is still to do. */
export function planStatus(status: unknown): PlanStatus {
  const s = typeof status === 'string' ? status.trim().toLowerCase().replace(/[\s-]+/g, '_') : '';
  if (s === 'completed' || s === 'done') return 'completed';
  if (s === 'in_progress' || s === 'running' || s === 'active') return 'in_progress';
  if (s === 'cancelled' || s === 'canceled' || s === 'skipped') return 'cancelled';
  return 'pending';
}

/** A session's plan as a board: the entries in their columns, in the plan's order. */
export function planBoard(entries: unknown): Record<PlanStatus, string[]> {
  const board: Record<PlanStatus, string[]> = { pending: [], in_progress: [], completed: [], cancelled: [] };
  if (!Array.isArray(entries)) return board;
  for (const e of entries as PlanItem[]) {
    if (!e || typeof e !== 'object' || typeof e.content !== 'string' || !e.content.trim()) continue;
    board[planStatus(e.status)].push(e.content.trim());
  }
  return board;
}

/** The columns of the kanban, in their order. */
export type TaskColumn = 'running' | 'waiting' | 'ready' | 'idle';
export const TASK_COLUMNS: readonly TaskColumn[] = ['running', 'waiting', 'ready', 'idle'];

/** What the store knows of one session's turn. */
export interface SessionActivity {
  state?: SessionState | null;
  runningTool?: string | null;
  permission?: boolean;
  question?: boolean;
  /** The agent waits for the plan to be approved. */
  planWaiting?: boolean;
  entries?: unknown;
  /** The session has a warm agent process (the host's process snapshot). */
  warm?: boolean;
}

/** The column of a session: a gate open on it is waiting on the user whatever the state says. */
export function columnOf(a: SessionActivity | undefined): TaskColumn {
  if (!a) return 'idle';
  if (a.permission || a.question || a.planWaiting || a.state === 'awaiting_permission') return 'waiting';
  if (a.state === 'streaming' || a.state === 'connecting') return 'running';
  if (a.state === 'ready' || (a.warm && (a.state == null || a.state === 'idle'))) return 'ready';
  return 'idle';
}

export interface TaskCard {
  sessionId: string;
  title: string;
  projectId: string | null;
  projectName: string | null;
  column: TaskColumn;
  state: SessionState | null;
  runningTool: string | null;
  progress: PlanProgress | null;
  updatedAt: string;
}

function card(s: SessionRow, a: SessionActivity | undefined, projects: ReadonlyMap<string, Project>, words: TitleWords): TaskCard {
  const project = s.projectId ? projects.get(s.projectId) : undefined;
  return {
    sessionId: s.id,
    title: shownTitle(s.title, words.untitled, words.newChat ?? words.untitled),
    projectId: s.projectId ?? null,
    projectName: project ? String(project.name ?? project.path ?? project.id) : null,
    column: columnOf(a),
    state: a?.state ?? null,
    runningTool: a?.runningTool ?? null,
    progress: planProgress(a?.entries),
    updatedAt: String(s.updatedAt ?? ''),
  };
}

/** The words a card's title is shown in: for no title, and for the host's placeholder. */
export interface TitleWords {
  untitled: string;
  newChat?: string;
}

export interface BoardOptions extends TitleWords {
  /** Only the sessions of this project; null for all. */
  projectId?: string | null;
}

/** The sessions that are not archived, by column, the most recently updated first in each. */
export function groupByState(
  sessions: readonly SessionRow[],
  projects: readonly Project[],
  activity: Readonly<Record<string, SessionActivity>>,
  opts: BoardOptions,
): Record<TaskColumn, TaskCard[]> {
  const byId = new Map(projects.map((p) => [p.id, p]));
  const out: Record<TaskColumn, TaskCard[]> = { running: [], waiting: [], ready: [], idle: [] };
  for (const s of sessions) {
    if (s.archived) continue;
    if (opts.projectId && s.projectId !== opts.projectId) continue;
    const c = card(s, activity[s.id], byId, opts);
    out[c.column].push(c);
  }
  for (const col of TASK_COLUMNS) out[col].sort((a, b) => b.updatedAt.localeCompare(a.updatedAt) || a.title.localeCompare(b.title));
  return out;
}

/** The turns under way (running or waiting on the user): the waiting ones first, they need the user. */
export function runningTasks(
  sessions: readonly SessionRow[],
  projects: readonly Project[],
  activity: Readonly<Record<string, SessionActivity>>,
  words: TitleWords | string,
): TaskCard[] {
  const board = groupByState(sessions, projects, activity, typeof words === 'string' ? { untitled: words } : words);
  return [...board.waiting, ...board.running];
}

/** A chat's live plan, as the workbench's session store holds it. */
export interface LivePlan {
  entries: unknown;
  waiting: boolean;
  rpcId: unknown;
}

/**
 * What the task views read of the workbench's session store, declared here so that the views
 * stand below the workbench: the store's own state is handed to them as it is.
 */
export interface SessionStoreView {
  viewed: string | null;
  live: Readonly<Record<string, { state: SessionState; runningTool: string | null }>>;
  plan: Readonly<Record<string, LivePlan>>;
  permission: Readonly<Record<string, unknown>>;
  question: Readonly<Record<string, unknown>>;
  transcripts?: Readonly<Record<string, readonly { tool?: { toolCallId: string; title: string } }[]>>;
}

/** The store's view of every session, as the task views read it. */
export function activityOf(store: Omit<SessionStoreView, 'viewed'>, warm: readonly string[] = []): Record<string, SessionActivity> {
  const out: Record<string, SessionActivity> = {};
  const at = (id: string) => (out[id] ??= {});
  // the running tool by its title, where the chat's transcript is loaded; an id tells the user nothing
  const toolTitle = (id: string, callId: string | null) =>
    callId === null ? null : (store.transcripts?.[id]?.find((e) => e.tool?.toolCallId === callId)?.tool?.title ?? null);
  for (const id of warm) at(id).warm = true;
  for (const [id, l] of Object.entries(store.live)) Object.assign(at(id), { state: l.state, runningTool: toolTitle(id, l.runningTool) });
  for (const [id, p] of Object.entries(store.plan)) Object.assign(at(id), { entries: p.entries, planWaiting: p.waiting && p.rpcId != null });
  for (const id of Object.keys(store.permission)) at(id).permission = true;
  for (const id of Object.keys(store.question)) at(id).question = true;
  return out;
}

// ---- stalls ---------------------------------------------------------------------------

export interface StallRecord {
  sessionId: string | null;
  seconds: number;
  at: number;
  tier?: string | null;
  sawModelOutput?: boolean | null;
  sawToolActivity?: boolean | null;
}

/** The stall records of a stored history, the damaged ones left out. */
export function readStalls(raw: string | null): StallRecord[] {
  let list: unknown;
  try {
    list = JSON.parse(raw ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object' && [undefined, 'stall'].includes((r as { kind?: unknown }).kind as string | undefined) && typeof (r as { at?: unknown }).at === 'number')
    .map((r) => ({
      sessionId: typeof r.sessionId === 'string' ? r.sessionId : null,
      seconds: typeof r.seconds === 'number' && Number.isFinite(r.seconds) ? r.seconds : 0,
      at: r.at as number,
      tier: typeof r.tier === 'string' ? r.tier : null,
    }));
}

/** One session's stalls, newest first; a stall seen both live and in the history shows once. */
export function stallTimeline(records: readonly StallRecord[], sessionId: string | null): StallRecord[] {
  const mine = records.filter((r) => sessionId === null || r.sessionId === sessionId).sort((a, b) => b.at - a.at);
  const out: StallRecord[] = [];
  for (const r of mine) {
    const twin = out.find((o) => o.sessionId === r.sessionId && Math.abs(o.at - r.at) < 2000 && o.seconds === r.seconds);
    if (!twin) out.push(r);
    else if (!twin.tier && r.tier) Object.assign(twin, { tier: r.tier, sawModelOutput: r.sawModelOutput, sawToolActivity: r.sawToolActivity });
  }
  return out;
}

/** The sessions that stalled, the most recent stall first. */
export function stalledSessions(records: readonly StallRecord[]): string[] {
  const last = new Map<string, number>();
  for (const r of records) if (r.sessionId) last.set(r.sessionId, Math.max(last.get(r.sessionId) ?? 0, r.at));
  return [...last.entries()].sort((a, b) => b[1] - a[1]).map(([id]) => id);
}

// ---- batch runs -----------------------------------------------------------------------

export type BatchItem =
  | { projectPath: string; status: 'queued' | 'running' | 'skipped' }
  | { projectPath: string; status: 'done'; result: BatchRunResult }
  | { projectPath: string; status: 'failed'; error: string };

export interface BatchProgress {
  total: number;
  finished: number;
  succeeded: number;
  failed: number;
  running: string | null;
}

/** How far a batch is: a run the agent answered with `ok` false counts as failed. */
export function batchProgress(items: readonly BatchItem[]): BatchProgress {
  let finished = 0;
  let succeeded = 0;
  let failed = 0;
  for (const i of items) {
    if (i.status === 'done' || i.status === 'failed' || i.status === 'skipped') finished++;
    if (i.status === 'done' && i.result.ok) succeeded++;
    else if (i.status === 'failed' || (i.status === 'done' && !i.result.ok)) failed++;
  }
  return { total: items.length, finished, succeeded, failed, running: items.find((i) => i.status === 'running')?.projectPath ?? null };
}

/** The time limit sent to the host: seconds from the form, within 5 to 300; null (the host's default) when not a number. */
export function batchTimeoutMs(seconds: string): number | null {
  const s = Number(seconds.trim());
  if (!seconds.trim() || !Number.isFinite(s) || s <= 0) return null;
  return Math.round(Math.min(300, Math.max(5, s)) * 1000);
}
