/**
 * What the agent reports beside its reply: the goal it works towards, the hooks that ran around its
 * tools, and the lines it wrote to its error output. The goal and the hooks belong to the chat the
 * event names; the error output names no chat and is one log for the agents of the app.
 */

export interface GoalRecord {
  goalId: string | null;
  role: string | null;
  deliverable: string | null;
  completed: number | null;
  total: number | null;
  verifying: boolean | null;
  verdict: string | null;
}

export interface HookActivity {
  id: number;
  kind: string;
  eventName: string;
  toolName: string | null;
  ok: boolean | null;
  detail: string;
}

export interface ActivityState {
  goals: Record<string, GoalRecord>;
  hooks: Record<string, HookActivity[]>;
  stderr: { id: number; line: string }[];
  /** The last id given to a hook entry or an output line. */
  next: number;
}

export type ActivityEvent = { type: 'goal'; payload: unknown } | { type: 'hook'; payload: unknown } | { type: 'stderr'; payload: unknown };

export const HOOKS_KEPT = 50;
export const STDERR_KEPT = 200;

export const initialActivity: ActivityState = { goals: {}, hooks: {}, stderr: [], next: 0 };

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);
const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const flag = (v: unknown): boolean | null => (typeof v === 'boolean' ? v : null);
const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});

/** A goal update over what the chat knew: a field the update leaves out keeps its value, unless another goal began. */
export function mergeGoal(before: GoalRecord | undefined, payload: Record<string, unknown>): GoalRecord {
  const next: GoalRecord = {
    goalId: text(payload.goalId),
    role: text(payload.currentSubagentRole),
    deliverable: text(payload.currentDeliverableTitle),
    completed: count(payload.completedDeliverables),
    total: count(payload.totalDeliverables),
    verifying: flag(payload.verifyingCompletion),
    verdict: text(payload.lastClassifierVerdict),
  };
  if (!before || (next.goalId !== null && before.goalId !== null && next.goalId !== before.goalId)) return next;
  const merged = { ...before };
  for (const key of Object.keys(next) as (keyof GoalRecord)[]) if (next[key] !== null) (merged as Record<string, unknown>)[key] = next[key];
  return merged;
}

export function reduceActivity(s: ActivityState, e: ActivityEvent): ActivityState {
  const p = record(e.payload);
  if (e.type === 'stderr') {
    const line = typeof p.line === 'string' ? p.line : null;
    if (line === null) return s;
    return { ...s, next: s.next + 1, stderr: [...s.stderr, { id: s.next + 1, line }].slice(-STDERR_KEPT) };
  }
  const id = text(p.sessionId);
  if (!id) return s;
  if (e.type === 'goal') return { ...s, goals: { ...s.goals, [id]: mergeGoal(s.goals[id], p) } };
  const entry: HookActivity = {
    id: s.next + 1,
    kind: String(p.kind ?? ''),
    eventName: String(p.eventName ?? ''),
    toolName: text(p.toolName),
    ok: flag(p.ok),
    detail: String(p.detail ?? ''),
  };
  return { ...s, next: s.next + 1, hooks: { ...s.hooks, [id]: [...(s.hooks[id] ?? []), entry].slice(-HOOKS_KEPT) } };
}
