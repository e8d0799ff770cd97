/** The Providers pane's words for the codes the host answers with: failure classes and the route check. */
import type { MessageKey } from '../i18n/en';

type Translate = (key: MessageKey, params?: Record<string, string | number>) => string;

export interface PingAnswer {
  ok: boolean;
  class: string;
  message: string;
  status?: number;
}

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

