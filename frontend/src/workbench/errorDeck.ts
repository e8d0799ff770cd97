/** The error deck: every failure text of a turn or a command becomes one code with two actions. */

export type ErrorCode =
  | 'CLI_NOT_FOUND'
  | 'AUTH_FAILED'
  | 'AUTH_NO_CONTEXT'
  | 'AUTH_API_KEY'
  | 'AUTH_CUSTOM_PROVIDER'
  | 'NETWORK_PROVIDER'
  | 'AGENT_CRASHED'
  | 'QUOTA_EXCEEDED'
  | 'RATE_LIMITED'
  | 'CONNECT_FAILED'
  | 'SSH_HOST_KEY'
  | 'SSH_HOST_UNREACHABLE'
  | 'PROCESS_LIMIT'
  | 'CLI_TOO_OLD'
  | 'SANDBOX_BLOCKED'
  | 'TURN_TIMEOUT'
  | 'AGENT_DISCONNECTED'
  | 'STREAM_STALL'
  | 'WORKSPACE_UNTRUSTED'
  | 'PROJECT_MISSING'
  | 'PERMISSION_DENIED'
  | 'MCP_AUTH_FAILED'
  | 'OAUTH_EXPIRED'
  | 'MIRROR_READ_ONLY'
  | 'GENERIC';

export type ErrorAction =
  | 'open_doctor'
  | 'open_runtime'
  | 'open_account'
  | 'open_providers'
  | 'reconnect'
  | 'open_network'
  | 'dismiss'
  | 'upgrade_cli'
  | 'keep_waiting'
  | 'cancel_turn'
  | 'trust_project'
  | 'relocate_project'
  | 'add_project'
  | 'open_permissions'
  | 'open_mcp'
  | 'open_extensions';

/** Per code: primary action, secondary action (texts live in the catalogue under error.deck.*). */
export const ERROR_DECK: Record<ErrorCode, [ErrorAction, ErrorAction | null]> = {
  CLI_NOT_FOUND: ['open_doctor', 'open_runtime'],
  AUTH_FAILED: ['open_account', 'open_providers'],
  AUTH_NO_CONTEXT: ['open_providers', 'open_account'],
  AUTH_API_KEY: ['open_providers', 'open_account'],
  AUTH_CUSTOM_PROVIDER: ['open_providers', 'open_account'],
  NETWORK_PROVIDER: ['reconnect', 'open_network'],
  AGENT_CRASHED: ['reconnect', 'open_doctor'],
  QUOTA_EXCEEDED: ['open_account', 'dismiss'],
  RATE_LIMITED: ['dismiss', null],
  CONNECT_FAILED: ['reconnect', 'open_doctor'],
  SSH_HOST_KEY: ['reconnect', 'dismiss'],
  SSH_HOST_UNREACHABLE: ['reconnect', 'dismiss'],
  PROCESS_LIMIT: ['open_runtime', 'dismiss'],
  CLI_TOO_OLD: ['upgrade_cli', 'open_doctor'],
  SANDBOX_BLOCKED: ['open_runtime', 'open_doctor'],
  TURN_TIMEOUT: ['reconnect', 'dismiss'],
  AGENT_DISCONNECTED: ['reconnect', 'open_doctor'],
  STREAM_STALL: ['keep_waiting', 'cancel_turn'],
  WORKSPACE_UNTRUSTED: ['trust_project', 'dismiss'],
  PROJECT_MISSING: ['relocate_project', 'add_project'],
  PERMISSION_DENIED: ['open_permissions', 'dismiss'],
  MCP_AUTH_FAILED: ['open_mcp', 'open_extensions'],
  OAUTH_EXPIRED: ['open_mcp', 'open_account'],
  MIRROR_READ_ONLY: ['dismiss', null],
  GENERIC: ['dismiss', 'open_doctor'],
};

/** Action labels that differ by code (the rest use error.action.<id>). */
export const ACTION_LABEL_OVERRIDES: Partial<Record<ErrorCode, Partial<Record<ErrorAction, string>>>> = {
  CLI_NOT_FOUND: { open_runtime: 'error.action.setCliPath' },
  TURN_TIMEOUT: { reconnect: 'error.action.retry' },
};

const HOST_CODES: ErrorCode[] = [
  'CLI_NOT_FOUND',
  'AUTH_FAILED',
  'NETWORK_PROVIDER',
  'AGENT_CRASHED',
  'QUOTA_EXCEEDED',
  'CONNECT_FAILED',
  'PROCESS_LIMIT',
  'CLI_TOO_OLD',
  'SANDBOX_BLOCKED',
];

const has = (text: string, words: string[]) => words.some((w) => text.includes(w));

const SANDBOX = ['bwrap', 'setting up uid map', 'apparmor_restrict_unprivileged_userns', 'unprivileged user namespace'];
const QUOTA = [
  'free-usage-exhausted',
  'usage_exhausted',
  'included free usage',
  "you've used all",
  'you have used all',
  'out of credits',
  'insufficient credit',
  'quota exceeded',
  'usage limit reached',
  '额度用尽',
  '免费额度已',
];
const RATE = ['rate limit', 'rate_limit', 'too many requests', '429', 'retry later', 'slow down'];
const UNTRUSTED = ['workspace_untrusted', 'not trusted', 'untrusted', 'trust the folder', 'trust this folder'];
const PROJECT_MISSING = ['project_missing', 'project folder', 'no project selected', 'project not found', 'project path missing'];
const EXPIRED = ['expired', 'invalid_token', 'invalid_grant', 'token expir', 'refresh_token'];
const DENIED = [
  'permission denied',
  'eacces',
  'user rejected',
  'tool denied',
  'unknown permission option',
  'permission_denied',
  '权限被拒绝',
  '權限被拒絕',
];
const CLI_MISSING = ['cli_not_found', 'command not found', 'no such file', 'not found in path', 'vorrel build not found', 'cli not found'];
const AUTH = ['unauthorized', '401', 'invalid api key', 'not logged in', 'authentication', 'login required'];
const NETWORK = ['timed out', 'timeout', 'econnrefused', 'enotfound', 'dns', 'proxy', '502', '503', 'provider', 'fetch failed'];
const PROCESS = ['process_limit', 'too many agent', 'concurrent agent'];
const CONNECT = ['connect_failed', 'failed to connect', 'attach failed'];
const CRASH = ['agent_crashed', 'exited', 'panic', 'segfault', 'broken pipe', 'protocol error'];
const DROPPED = ['stream disconnected', 'stream closed before', 'before response.completed', 'connection reset', 'broken pipe'];

export interface Classified {
  /** null when the text carries no code of its own (a dropped stream). */
  code: ErrorCode | null;
  /**
   * Raw text for GENERIC and dropped streams; the host's alias for the SSH codes (their texts
   * name it); otherwise empty (the deck's texts are shown).
   */
  detail: string;
}

export interface ClassifyContext {
  /** The active provider route is a custom one. */
  customProvider?: boolean;
}

/** The text of anything thrown or reported: content, message and code joined. */
export function errorSource(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    const e = error as { content?: unknown; message?: unknown; code?: unknown };
    return [e.content, e.message, e.code].filter((p): p is string => typeof p === 'string' && p !== '').join('\n');
  }
  return error == null ? '' : String(error);
}

/**
 * A failure the host wrote into the chat ("**CODE**", a blank line, then its own text): the code
 * it names and that text, or null for any other message.
 */
export function storedTurnError(content: string): { code: ErrorCode; detail: string } | null {
  const m = /^\*\*([A-Z_]+)\*\*(?:\n\n([\s\S]*))?$/.exec(content.trim());
  if (!m || !HOST_CODES.includes(m[1] as ErrorCode)) return null;
  return { code: m[1] as ErrorCode, detail: (m[2] ?? '').trim() };
}

function hostCode(text: string): ErrorCode | null {
  const first = text.split('\n', 1)[0]!.trim();
  const bold = /^\*\*([A-Z_]+)\*\*$/.exec(first);
  if (bold && HOST_CODES.includes(bold[1] as ErrorCode)) return bold[1] as ErrorCode;
  const lead = /^([A-Z_]+)(?=[:\s]|$)/.exec(text.trimStart());
  if (lead && HOST_CODES.includes(lead[1] as ErrorCode)) return lead[1] as ErrorCode;
  return null;
}

function byMarkers(lower: string): ErrorCode {
  const denial = lower.includes('permission denied') || lower.includes('operation not permitted');
  if (
    has(lower, SANDBOX) ||
    (lower.includes('uid map') && denial) ||
    (lower.includes('user namespace') && (denial || lower.includes('restricted')))
  ) {
    return 'SANDBOX_BLOCKED';
  }
  if (has(lower, QUOTA)) return 'QUOTA_EXCEEDED';
  if (has(lower, RATE)) return 'RATE_LIMITED';
  if (has(lower, UNTRUSTED)) return 'WORKSPACE_UNTRUSTED';
  if (has(lower, PROJECT_MISSING)) return 'PROJECT_MISSING';
  if (has(lower, EXPIRED) && has(lower, ['oauth', 'mcp'])) return 'OAUTH_EXPIRED';
  if (lower.includes('mcp') && has(lower, ['auth', 'unauthorized', '401', 'sign in', 'login'])) return 'MCP_AUTH_FAILED';
  if (has(lower, DENIED)) return 'PERMISSION_DENIED';
  if (has(lower, CLI_MISSING)) return 'CLI_NOT_FOUND';
  if (has(lower, AUTH)) return 'AUTH_FAILED';
  if (lower.includes('quota')) return 'QUOTA_EXCEEDED';
  if (has(lower, NETWORK)) return 'NETWORK_PROVIDER';
  if (has(lower, PROCESS)) return 'PROCESS_LIMIT';
  if (has(lower, CONNECT)) return 'CONNECT_FAILED';
  if (has(lower, CRASH)) return 'AGENT_CRASHED';
  return 'GENERIC';
}

function refine(code: ErrorCode, lower: string, ctx: ClassifyContext): ErrorCode {
  if (code === 'AUTH_FAILED') {
    if (ctx.customProvider) return 'AUTH_CUSTOM_PROVIDER';
    if (lower.includes('no auth context') || (/auth=none\b/.test(lower) && lower.includes('no auth'))) {
      return 'AUTH_NO_CONTEXT';
    }
    if (/(incorrect|invalid|missing)\s+api[ _-]?key/.test(lower)) return 'AUTH_API_KEY';
  }
  if (code === 'QUOTA_EXCEEDED' && has(lower, RATE) && !has(lower, QUOTA) && !lower.includes('quota')) {
    return 'RATE_LIMITED';
  }
  return code;
}

/** The first line worth showing of a text that carries no code. */
export function genericDetail(text: string): string {
  const line = text
    .split('\n')
    .map((l) => l.trim())
    .find((l) => l !== '' && !/connection refused|econnrefused|worker (thread )?exit/i.test(l));
  if (!line) return '';
  return line.length > 200 ? `${line.slice(0, 200)}…` : line;
}

/** The agent's last standard error lines that the host's text of a failure carries ("…; stderr: …"), or ''. */
export function agentStderr(error: unknown): string {
  const text = errorSource(error);
  const cut = text.lastIndexOf('stderr:');
  if (cut < 0) return '';
  const tail = text.slice(cut + 'stderr:'.length).split('\n', 1)[0]!.trim();
  return tail.length > 300 ? `…${tail.slice(tail.length - 300)}` : tail;
}

/**
 * The host's words for an agent on an SSH host that ssh would not start (a refused host key, a
 * host out of reach or a refused login): the code and the host's alias, or null.
 */
function sshHostFailure(text: string): Classified | null {
  const key = /the host key of SSH host (\S+) was refused/.exec(text);
  if (key) return { code: 'SSH_HOST_KEY', detail: key[1]! };
  const reach = /could not reach SSH host (\S+):|SSH host (\S+) refused the login/.exec(text);
  if (reach) return { code: 'SSH_HOST_UNREACHABLE', detail: (reach[1] ?? reach[2])! };
  return null;
}

export function classifyError(error: unknown, ctx: ClassifyContext = {}): Classified {
  // the agent's standard error the host appends ("…; stderr: …", on one line) is the agent's
  // words, not the failure's: it goes, and the code the host gave after that line stays
  const text = errorSource(error).replace(/stderr:[^\n]*/g, '');
  // the host reports these as a failed connect: the host's own words say which host and why
  const ssh = sshHostFailure(text);
  if (ssh) return ssh;
  const lower = text.toLowerCase();
  const direct = hostCode(text);
  if (direct) return { code: refine(direct, lower, ctx), detail: '' };
  const message = text.trim();
  if (
    message === 'turn_timeout' ||
    /rpc timeout[\s\S]*session\/prompt/.test(lower) ||
    /\bafter\s+\d+(?:\.\d+)?\s*s(?:ec(?:ond)?s?)?\b/.test(lower)
  ) {
    return { code: 'TURN_TIMEOUT', detail: '' };
  }
  if (has(lower, ['agent_disconnected', 'rpc channel closed', 'transport channel closed'])) {
    return { code: 'AGENT_DISCONNECTED', detail: '' };
  }
  if (has(lower, DROPPED)) return { code: null, detail: '' };
  // the mirror's refusal of a send, a stop or an answer through a link that may only watch
  if (lower.includes('mirror is in read-only mode')) return { code: 'MIRROR_READ_ONLY', detail: '' };
  const code = refine(byMarkers(lower), lower, ctx);
  return { code, detail: code === 'GENERIC' ? genericDetail(text) : '' };
}

/** Codes that only say that something failed, not why: a known cause is worth more. */
const VAGUE: readonly (ErrorCode | null)[] = [null, 'GENERIC', 'CONNECT_FAILED', 'AGENT_DISCONNECTED'];

/**
 * The error the deck shows next: a vague failure ("invalid transition", "reconnect and retry")
 * arriving after a known cause of the same chat does not replace it.
 */
export function keepCause<E extends { sessionId: string | null; source: unknown }>(current: E | null, next: E | null): E | null {
  if (!current || !next || current.sessionId !== next.sessionId) return next;
  const had = classifyError(current.source).code;
  if (VAGUE.includes(had)) return next;
  return VAGUE.includes(classifyError(next.source).code) ? current : next;
}

/** A failure's known cause, when the chat's last reported error names one; else the failure itself. */
export function withCause(failure: unknown, lastError: { code?: string | null; message?: string | null } | null | undefined): unknown {
  if (!lastError?.message || VAGUE.includes(classifyError(lastError).code)) return failure;
  return VAGUE.includes(classifyError(failure).code) ? lastError : failure;
}

/**
 * The failure a chat's journal ends on when its last turn lost its agent (the agent exited, the
 * app was closed mid-turn, or the host wrote a failure that a reconnect mends), as the deck's
 * source; null when the chat ended otherwise. A page opened afterwards offers the reconnect
 * from it, as the page that saw the failure did.
 */
export function lostAgentSource(last: { role: string; content: string; isError?: boolean | null; marker?: unknown } | undefined): unknown {
  if (!last) return null;
  const reason = (last.marker as { reason?: unknown } | null | undefined)?.reason;
  if (last.role === 'marker') {
    if (reason === 'agent_exit') return { code: 'AGENT_CRASHED', message: 'agent_crashed' };
    if (reason === 'host_exit') return { code: 'AGENT_DISCONNECTED', message: 'agent_disconnected' };
    return null;
  }
  const stored = last.isError && last.role === 'assistant' ? storedTurnError(last.content) : null;
  return stored && ERROR_DECK[stored.code][0] === 'reconnect' ? last.content : null;
}
