/**
 * What the page reads back from the host for the chat it shows, after a reload or once the host
 * is reachable again: the live state (so Stop shows at once) and the waiting permissions and
 * questions (so their bars come back).
 */
import type { SessionStatePayload } from '../api/session';
import { windowLabel } from '../host';
import { sessionWindowTarget, type WorkbenchRoute } from '../routes/workbench';
import type { PermissionRequest, QuestionRequest } from './prompts';
import { isAskable } from './prompts';
import type { Action } from './sessionStore';

export interface RestoreHost {
  getState(): Promise<SessionStatePayload>;
  /** Oldest first. */
  pendingPermissions(sessionId: string): Promise<PermissionRequest[] | null>;
  /** Oldest first. */
  pendingQuestions(sessionId: string): Promise<QuestionRequest[] | null>;
}

/** Reads the shown chat's live state and waiting gates; answers the actions that show them. */
export async function restoreShown(sessionId: string, host: RestoreHost, now: number): Promise<Action[]> {
  const [state, permission, question] = await Promise.allSettled([
    host.getState(),
    host.pendingPermissions(sessionId),
    host.pendingQuestions(sessionId),
  ]);
  const out: Action[] = [];
  if (state.status === 'fulfilled' && state.value?.sessionId === sessionId) {
    const s = state.value;
    // the agent's last error too: a page opened after a crash shows the card the crash opened
    out.push({ type: 'state', sessionId, state: s.state, streamingMessageId: s.streamingMessageId, title: s.title ?? undefined, lastError: s.lastError, now });
  }
  // every request the agent waits on, in the order it asked: the queue shows the oldest first
  if (permission.status === 'fulfilled') {
    for (const request of permission.value ?? []) if (request.sessionId === sessionId) out.push({ type: 'permission', request });
  }
  if (question.status === 'fulfilled') {
    for (const request of question.value ?? []) if (isAskable(request) && request.sessionId === sessionId) out.push({ type: 'question', request });
  }
  return out;
}

export const SHOWN_KEY = 'vorrel.shownSession';

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The chat the main window showed last, kept so that a reload opens it again. */
export function readShown(): string | null {
  const v = storage()?.getItem(SHOWN_KEY);
  return v ? v : null;
}

export function writeShown(id: string | null): void {
  try {
    if (id) storage()?.setItem(SHOWN_KEY, id);
    else storage()?.removeItem(SHOWN_KEY);
  } catch {
    // a full or missing store only loses the reopening
  }
}

/** The chat to show first: the one the route names, else (main window) the one shown before the reload. */
export function firstViewed(route: WorkbenchRoute): string | null {
  const target = sessionWindowTarget(route, windowLabel());
  if (target) return target;
  const label = windowLabel();
  return (label === null || label === 'main') && (route.kind === 'chat' || route.kind === 'settings') ? readShown() : null;
}
