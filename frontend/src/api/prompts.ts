/** The permission and question requests a session sends the page, as the session events carry them. */

import type { PendingPermissionGate, PermissionGate } from '../host/contract';

export interface PermissionOption {
  optionId?: string;
  option_id?: string;
  id?: string;
  kind?: string;
  name?: string;
  label?: string;
}

export interface PermissionRequest {
  sessionId: string;
  rpcId: string | number;
  toolName?: string | null;
  title?: string | null;
  preview?: string | null;
  scopeKey?: string | null;
  options?: PermissionOption[] | { options?: PermissionOption[] } | null;
}

/** The page's view of the host's open permission request: the agent's options as it may spell them. */
export function permissionRequestOf(gate: PermissionGate): PermissionRequest {
  return { ...gate, options: gate.options as PermissionOption[] };
}

/**
 * Every request the host's pending answer names, oldest first: those waiting beside the gate's
 * own. An answer that lists none (a host before the list) is read as the gate's request alone.
 */
export function permissionRequestsOf(gate: PendingPermissionGate | PermissionGate): PermissionRequest[] {
  const open = 'openRequests' in gate && Array.isArray(gate.openRequests) && gate.openRequests.length ? gate.openRequests : [gate];
  return open.map(permissionRequestOf);
}

export interface Question {
  id?: string | null;
  question?: string | null;
  options?: { id?: string | null; label?: string | null; description?: string | null }[] | null;
  multiSelect?: boolean | null;
  /** The short label the agent puts over the question ("Auth method"). */
  header?: string | null;
}

export interface QuestionRequest {
  sessionId: string;
  rpcId: string | number | null;
  questions: Question[];
}
