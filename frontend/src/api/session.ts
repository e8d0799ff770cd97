import { HostError } from '../host/errors';
import { hasHost, invoke } from '../host';

export interface Project {
  id: string;
  name?: string | null;
  path?: string | null;
  color?: string | null;
  pinned?: boolean | null;
  [key: string]: unknown;
}

export interface SessionMeta {
  id: string;
  projectId?: string | null;
  title?: string | null;
  updatedAt?: string | null;
  archived?: boolean | null;
  pinned?: boolean | null;
  [key: string]: unknown;
}

export interface ChatMessageStored {
  id: string;
  role: string;
  content: string;
  thought?: string | null;
  createdAt?: string | null;
  isError?: boolean | null;
  marker?: unknown;
  attachments?: unknown;
}

export type SessionState = 'idle' | 'connecting' | 'ready' | 'streaming' | 'awaiting_permission' | 'disconnected';

export interface SessionStatePayload {
  sessionId: string | null;
  agentSessionId: string | null;
  state: SessionState;
  lastError: { code: string; message: string } | null;
  streamingMessageId: string | null;
  backend: string | null;
  modelId: string | null;
  projectPath: string | null;
  title: string | null;
}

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
  const rows = await invoke<Project[] | null>('projects_list');
  return Array.isArray(rows) ? rows : [];
}

export async function sessionsList(): Promise<SessionMeta[]> {
  if (!hasHost()) return [];
  const rows = await invoke<SessionMeta[] | null>('sessions_list');
  return Array.isArray(rows) ? rows : [];
}

export async function sessionMessages(id: string, reconcile: boolean | null = null): Promise<ChatMessageStored[]> {
  if (!hasHost()) return [];
  const rows = await invoke<ChatMessageStored[] | null>('session_messages', { id, reconcile });
  return Array.isArray(rows) ? rows : [];
}

export async function sessionGetState(): Promise<SessionStatePayload> {
  if (!hasHost()) return standbySessionState();
  return invoke<SessionStatePayload>('session_get_state');
}

export interface SendInput {
  text: string;
  displayText?: string | null;
  attachments?: { path: string; name: string; isDir?: boolean }[] | null;
  sessionId?: string | null;
}

export function sessionSend(input: SendInput): Promise<SessionStatePayload> {
  return invoke<SessionStatePayload>('session_send', {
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

/** Connects a session, bounded by the front end's own limit of 100 s. */
export async function sessionConnect(
  input: ConnectInput,
  call: (args: Record<string, unknown>) => Promise<SessionStatePayload> = (args) => invoke('session_connect', args),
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
    return await Promise.race([call(args), limit]);
  } finally {
    timers.clearTimeout(timer);
  }
}
