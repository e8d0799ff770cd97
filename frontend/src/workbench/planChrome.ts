/** The plan bar's stored chrome: what the host keeps of a session's bar so that it survives a reload. */
import type { PlanEntry, PlanRecord } from './sessionStore';
import type { PlanChromeStored } from '../host/contract';

/** The record `session_plan_chrome_get` answers and `session_plan_chrome_set` takes. */
export type { PlanChromeStored } from '../host/contract';

export const DEFAULT_PLAN_TITLE = 'Plan ready for review';

/** The host keeps request ids as non-negative integers; anything else is stored as none. */
function storedId(id: unknown): number | null {
  const n = typeof id === 'string' && /^\d+$/.test(id) ? Number(id) : id;
  return typeof n === 'number' && Number.isSafeInteger(n) && n >= 0 ? n : null;
}

function entriesOf(value: unknown): PlanEntry[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object')
    .map((e) => ({ content: typeof e.content === 'string' ? e.content : '', status: typeof e.status === 'string' ? e.status : 'pending' }));
}

/** The stored chrome of a bar the page holds but the host has no record of. */
export function chromeOfRecord(plan: PlanRecord): PlanChromeStored {
  return {
    title: plan.title,
    body: plan.body ?? '',
    entries: plan.entries,
    waiting: plan.waiting,
    visible: plan.visible,
    rpcId: storedId(plan.rpcId),
    toolCallId: plan.toolCallId ?? null,
    barDismissed: plan.dismissed === true,
    userClosed: plan.userClosed,
    closedToolCallId: plan.closedToolCallId ?? null,
    closedRpcId: storedId(plan.closedRpcId),
    gateStale: plan.stale === true,
    awaitingAgentApproval: plan.waiting && plan.rpcId != null,
    updatedAt: '',
  };
}

/**
 * `leave` takes a bar out of the composer's way once a later turn starts: nothing of it is
 * answerable any more, and unlike `close` it keeps no closed request, so a plan the new turn
 * brings shows.
 */
export type ChromeChange = 'fold' | 'unfold' | 'close' | 'leave';

/**
 * The chrome after the user's change, from the stored one (the host's own fields such as the
 * tool call id are kept). Folding keeps a waiting bar answerable: it stays visible and waiting,
 * only shown as a chip. Closing is for a bar that waits for nothing; it remembers the request and
 * tool call it was closed on, so that the same plan does not open it again.
 */
export function changedChrome(stored: PlanChromeStored, change: ChromeChange): PlanChromeStored {
  const next = { ...stored, updatedAt: '' };
  if (change === 'fold') return { ...next, barDismissed: true };
  if (change === 'unfold') return { ...next, barDismissed: false, visible: true };
  if (change === 'leave') return { ...next, visible: false, waiting: false, rpcId: null, awaitingAgentApproval: false, barDismissed: false };
  return {
    ...next,
    visible: false,
    barDismissed: true,
    userClosed: true,
    closedRpcId: stored.rpcId,
    closedToolCallId: stored.toolCallId,
  };
}

/** The page's change of its own record that goes with a chrome change. */
export function recordPatch(plan: PlanRecord, change: ChromeChange): Partial<PlanRecord> {
  if (change === 'fold') return { dismissed: true };
  if (change === 'unfold') return { dismissed: false, visible: true };
  if (change === 'leave') return { visible: false, waiting: false, rpcId: null, dismissed: false };
  return { visible: false, userClosed: true, dismissed: false, closedRpcId: plan.rpcId, closedToolCallId: plan.toolCallId ?? null };
}

/**
 * The bar to show after a reload, from the stored chrome: a request the agent still waits on comes
 * back answerable (folded when the user had folded it); any other shown bar (a plan without a
 * review request, or one whose agent is gone) comes back for reading unless the user closed or
 * dismissed it; anything else is remembered hidden.
 */
export function recordOfChrome(stored: PlanChromeStored): PlanRecord {
  const answerable = stored.rpcId != null && !stored.gateStale && !stored.userClosed;
  const readable = stored.visible && !stored.userClosed && !stored.barDismissed;
  return {
    title: stored.title.trim() || DEFAULT_PLAN_TITLE,
    body: stored.body.trim() ? stored.body : null,
    entries: entriesOf(stored.entries),
    rpcId: answerable ? stored.rpcId : null,
    waiting: answerable,
    visible: answerable || readable,
    userClosed: stored.userClosed,
    dismissed: answerable && stored.barDismissed,
    closedRpcId: stored.closedRpcId,
    toolCallId: stored.toolCallId,
    closedToolCallId: stored.closedToolCallId,
    stale: stored.gateStale,
  };
}
