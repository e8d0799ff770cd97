/** The Providers pane's words for the codes the host answers with: failure classes and the route check. */
import type { ProviderPingAnswer } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';


/** The route check's answer (`provider_ping`). */
export type PingAnswer = ProviderPingAnswer;

const ERROR_KINDS: Record<string, MessageKey> = {
  auth: 'providers.errorKind.auth',
  model_not_found: 'providers.errorKind.model_not_found',
  rate_limit: 'providers.errorKind.rate_limit',
  server: 'providers.errorKind.server',
  timeout: 'providers.errorKind.timeout',
  network: 'providers.errorKind.network',
  unsupported: 'providers.errorKind.unsupported',
};

/** A check's failure class in words; "unknown", "other" and classes this page does not know read as a plain failure. */
export function errorKindText(t: Translate, kind: string | null | undefined): string {
  return t(ERROR_KINDS[kind ?? ''] ?? 'providers.errorKind.unknown');
}

/**
 * The route check's answer in words. The host's class says what it found ("OK", "AUTH_FAILED",
 * "NETWORK_PROVIDER"); an HTTP status says the relay was asked over the network. Without one, an OK
 * comes from a stored sign-in or official key, and a refusal means nothing is set up.
 */
export function pingAnswerText(t: Translate, a: PingAnswer): string {
  const status = a.status;
  if (a.class === 'OK') {
    if (status !== undefined) return t('providers.route.reachable', { status });
    return /auth\.json/i.test(a.message) ? t('providers.route.cliLogin') : t('providers.route.officialKey');
  }
  if (a.class === 'AUTH_FAILED') return status !== undefined ? t('providers.route.rejected', { status }) : t('providers.route.none');
  if (status !== undefined) return status >= 500 ? t('providers.route.serverError', { status }) : t('providers.route.http', { status });
  return t('providers.route.unreachable', { error: a.message });
}


/** A failed check of a provider endpoint: its class, the HTTP status when an answer came, and a short reason. */
export interface CheckFailure {
  errorKind: string | null;
  status: number | null;
  error: string;
  latencyMs?: number;
}

/** A failed check in words: "Key refused · 401 · <reason>", with the time it took when that is known. */
export function checkFailureText(t: Translate, f: CheckFailure): string {
  const params = { kind: errorKindText(t, f.errorKind), status: f.status ?? t('providers.noStatus'), error: f.error };
  return f.latencyMs === undefined ? t('providers.checkFailed', params) : t('providers.testFailed', { ...params, ms: f.latencyMs });
}

/** The failure class of an unsuccessful HTTP status, as the connection test classifies it. */
export function statusErrorKind(status: number): string {
  if (status === 401 || status === 403) return 'auth';
  if (status === 404) return 'model_not_found';
  if (status === 429) return 'rate_limit';
  return status >= 500 ? 'server' : 'unknown';
}

/** The first string member `name` of a JSON text cut short, its escapes read where they are whole. */
function cutMember(body: string, name: string): string | null {
  const found = new RegExp(`"${name}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)`).exec(body);
  const text = found?.[1];
  if (text === undefined) return null;
  try {
    return JSON.parse(`"${text}"`) as string;
  } catch {
    return text;
  }
}

function messageOf(body: string): string | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    // The host passes on only the start of a long answer: a JSON object cut short still names its message.
    if (!body.startsWith('{')) return null;
    return cutMember(body, 'error') ?? cutMember(body, 'message') ?? cutMember(body, 'detail');
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (typeof o.error === 'string') return o.error;
  const nested = typeof o.error === 'object' && o.error !== null ? (o.error as Record<string, unknown>).message : undefined;
  if (typeof nested === 'string') return nested;
  if (typeof o.message === 'string') return o.message;
  return typeof o.detail === 'string' ? o.detail : null;
}

/**
 * The reason an unsuccessful answer gives, read from its body the way the connection test reads
 * it: the JSON error message or the text without markup, white space collapsed, at most 240
 * characters; "HTTP <status>" when nothing is left.
 */
export function answerReason(status: number, body: string): string {
  const trimmed = body.trim();
  const reason = (messageOf(trimmed) ?? trimmed).replace(/<[^>]*(>|$)/g, '').split(/\s+/u).filter(Boolean).join(' ');
  return reason === '' ? `HTTP ${status}` : Array.from(reason).slice(0, 240).join('');
}

/**
 * A failed model listing as a check failure. The host fails it with "models HTTP <status>:
 * <start of the body>" when the endpoint answered, and with "request failed: <error>" when no
 * answer came; any other text (a missing key, a bad URL) is not an endpoint outcome: null.
 */
export function listModelsFailure(text: string): CheckFailure | null {
  const answered = /^models HTTP (\d+): ([\s\S]*)$/.exec(text);
  if (answered) {
    const status = Number(answered[1]);
    return { errorKind: statusErrorKind(status), status, error: answerReason(status, answered[2] ?? '') };
  }
  const error = /^request failed: ([\s\S]*)$/.exec(text)?.[1];
  if (error === undefined) return null;
  return { errorKind: /timed out|timeout/i.test(error) ? 'timeout' : 'network', status: null, error };
}

/**
 * A refused save in the reader's words where the host's text is one this page knows (an ID it
 * cannot make a name of, an ID in use, an address that is no web address); any other as it came.
 */
export function saveFailureText(t: Translate, text: string): string {
  if (text === 'provider id must start with a letter or digit') return t('providers.error.idStart');
  const taken = /^provider id `(.*)` already exists$/.exec(text);
  if (taken) return t('providers.error.idTaken', { id: taken[1] ?? '' });
  if (text === 'base_url must start with http:// or https://') return t('providers.error.baseUrlScheme');
  return text;
}
