/** The words the chat-platform pages show for platform ids, the result codes of a test and the bridge's reasons. */
import { useCallback } from 'react';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import type { PluralKey } from '../i18n/catalogue';
import { CREDENTIAL_KEYS, LAST_ERROR_TEXTS, OPTION_FIELDS, fieldLabel } from './imApi';

type Translate = (key: MessageKey | PluralKey, params?: Record<string, string | number>) => string;

const KIND_KEYS: Record<string, MessageKey> = {
  feishu: 'remote_im.kind.feishu',
  lark: 'remote_im.kind.lark',
  dingtalk: 'remote_im.kind.dingtalk',
  wecom: 'remote_im.kind.wecom',
  weixin: 'remote_im.kind.weixin',
  'wps-xiezuo': 'remote_im.kind.wpsXiezuo',
  weibo: 'remote_im.kind.weibo',
  qq: 'remote_im.kind.qq',
  qqbot: 'remote_im.kind.qqbot',
  telegram: 'remote_im.kind.telegram',
  slack: 'remote_im.kind.slack',
  discord: 'remote_im.kind.discord',
  matrix: 'remote_im.kind.matrix',
  line: 'remote_im.kind.line',
  'wps-agentspace': 'remote_im.kind.wpsAgentspace',
  generic: 'remote_im.kind.generic',
};

/** The platform's name for the list; an id the page does not know stays as it is (it names a platform). */
export function kindLabel(t: Translate, kind: string): string {
  const key = KIND_KEYS[kind];
  return key ? t(key) : kind;
}

/**
 * A passed test's result code in words: "<platform>_credentials_present[_proxy]" says the
 * credentials are complete (they were only checked, not sent), "<platform>_..._ok" that the
 * platform accepted them; the remaining pieces add what the check found about the route.
 */
export function testResultText(t: Translate, code: string): string {
  const pieces = code
    .split('·')
    .map((p) => p.trim())
    .filter(Boolean);
  const said: string[] = [];
  for (const piece of pieces) {
    const base = piece.split(':')[0] ?? piece;
    let text: string;
    if (/credentials_present/.test(base)) text = t('remote_im.result.credentialsPresent');
    else if (/_url_present$/.test(base)) text = t('remote_im.result.urlPresent');
    else if (/(token|identity)_ok$/.test(base)) text = t('remote_im.result.accepted');
    else if (base === 'gateway_needs_bridge') text = t('remote_im.result.needsBridge');
    else text = t('remote_im.result.passed');
    if (/_proxy$/.test(base)) text = `${text} ${t('remote_im.result.viaProxy')}`;
    if (/_custom_port$/.test(base)) text = `${text} ${t('remote_im.result.customPort')}`;
    if (!said.includes(text)) said.push(text);
  }
  return said.length > 0 ? said.join('; ') : t('remote_im.result.passed');
}

const ERROR_KINDS: Record<string, MessageKey> = {
  rate_limit: 'remote_im.errorKind.rate_limit',
  auth: 'remote_im.errorKind.auth',
  config: 'remote_im.errorKind.config',
  crash: 'remote_im.errorKind.crash',
  network: 'remote_im.errorKind.network',
  unknown: 'remote_im.errorKind.unknown',
};

/** The bridge's error class ("network", "auth", ...) in words; a class the page does not know stays as it is. */
export function errorKindText(t: Translate, kind: string): string {
  const key = ERROR_KINDS[kind];
  return key ? t(key) : kind;
}

/** Platform ids as they begin a result code ("wecom_webhook_..."), longest first. */
const CODE_PLATFORMS = [...Object.keys(KIND_KEYS).map((k) => k.replace(/-/g, '_')), 'wecom_webhook', 'wecom_ws'].sort((a, b) => b.length - a.length);

/** A code's field part without its platform: "telegram_token" → "token". */
function withoutPlatform(name: string): string {
  for (const p of CODE_PLATFORMS) if (name.startsWith(`${p}_`)) return name.slice(p.length + 1);
  return name;
}

function fieldNames(names: string): string {
  return names
    .split(',')
    .map((n) => n.trim())
    .filter(Boolean)
    .map(fieldLabel)
    .join(', ');
}

/**
 * A failed test's result code in words: "missing_<platform>_credentials" (nothing filled in),
 * "missing_<platform>[_fields]:a,b" or "missing_<platform>_<field>" (empty fields),
 * "invalid_<platform>_<field>[_format]", "[<platform>_token_]http_<status>", "<platform>_token_network: <detail>",
 * "auth_test_failed"/"getMe_failed" (refused). Anything else is the platform's own answer, shown as such.
 */
export function testFailureText(t: Translate, code: string): string {
  const text = code.trim();
  if (/^missing(_[a-z]+)?_credentials$/.test(text)) return t('remote_im.fail.missingCredentials');
  const listed = /^missing_[a-z_]+?(?:_fields)?:(.+)$/.exec(text);
  if (listed) return t('remote_im.fail.missingFields', { fields: fieldNames(listed[1] ?? '') });
  const missing = /^missing_([a-z_]+)$/.exec(text);
  if (missing) return t('remote_im.fail.missingFields', { fields: fieldLabel(withoutPlatform(missing[1] ?? '')) });
  const format = /^invalid_([a-z_]+)_format$/.exec(text);
  if (format) return t('remote_im.fail.invalidFormat', { field: fieldLabel(withoutPlatform(format[1] ?? '')) });
  const invalid = /^invalid_([a-z_]+)$/.exec(text);
  if (invalid) return t('remote_im.fail.invalid', { field: fieldLabel(withoutPlatform(invalid[1] ?? '')) });
  const http = /(?:^|_)http_(\d{3})$/.exec(text);
  if (http) return t('remote_im.fail.http', { status: http[1] ?? '' });
  const network = /^[a-z_]+_network:\s*(.*)$/.exec(text);
  if (network) return t('remote_im.fail.network', { detail: network[1] ?? '' });
  if (text === 'auth_test_failed' || text === 'getMe_failed') return t('remote_im.fail.refused');
  return t('remote_im.fail.other', { detail: text });
}

/** The settings a bot's form asks for: a reason that names one of them points the user at it. */
const SETTING_KEYS = new Set([...Object.values(CREDENTIAL_KEYS).flat(), ...Object.values(OPTION_FIELDS).flatMap((fields) => fields.map((f) => f.key))]);

const BRIDGE_REASONS: { pattern: RegExp; key: MessageKey; params?: (match: RegExpExecArray) => Record<string, string> | null }[] = [
  { pattern: /^no enabled channel with credentials$/, key: 'remote_im.reason.noChannel' },
  { pattern: /^allow_from is empty\b/, key: 'remote_im.reason.emptyAllow' },
  { pattern: /^allow_from \* cannot be combined with remote auto-approval\b/, key: 'remote_im.reason.anyWithYolo' },
  { pattern: /^pump exited\b/, key: 'remote_im.reason.pump' },
  { pattern: /^bridge connectors exited unexpectedly$/, key: 'remote_im.reason.connectorsExited' },
  { pattern: /^[a-z-]+: no secrets$/, key: 'remote_im.reason.noSecrets' },
  // "missing bot_token", "wecom ws: missing bot_id", "wecom webhook: missing callback_token (…)"; a
  // name that is no setting of the form (a platform's answer that lacked a field) is left as it came
  {
    pattern: /^(?:[a-z-]+(?: ws| webhook)?: )?missing ([a-z_]+)(?: for send| \(.*\))?$/s,
    key: 'remote_im.reason.missingField',
    params: (m) => (SETTING_KEYS.has(m[1] ?? '') ? { field: fieldLabel(m[1] ?? '') } : null),
  },
  { pattern: /^[a-z-]+ bind (\d+): /, key: 'remote_im.reason.portBusy', params: (m) => ({ port: m[1] ?? '' }) },
  // "telegram getUpdates 401 Unauthorized: …", "matrix sync: HTTP 401", "weixin getUpdates: 403 Forbidden": the
  // platform turned the stored token away
  { pattern: /^[a-z-]+ [A-Za-z]+:? (?:HTTP )?(401|403)\b/, key: 'remote_im.reason.refused', params: (m) => ({ status: m[1] ?? '' }) },
];

/**
 * Why the bridge or one of its bots cannot run, in words: the host's known refusals (no bot ready,
 * an empty allow list, a setting left empty, a port in use…) and its status notes in the page's
 * language; any other reason (a platform's own answer) as the host gave it.
 */
export function bridgeReasonText(t: Translate, reason: string): string {
  const text = reason.trim();
  const note = LAST_ERROR_TEXTS[text];
  if (note) return t(note);
  for (const { pattern, key, params } of BRIDGE_REASONS) {
    const match = pattern.exec(text);
    if (!match) continue;
    const values = params ? params(match) : {};
    if (values) return t(key, values);
  }
  return reason;
}

/** Result and state words the page knows; any other code is shown as it stands. */
export const CODE_WORDS: Record<string, MessageKey> = {
  credentials_stored: 'remote_im.code.credentials_stored',
  missing_credentials: 'remote_im.code.missing_credentials',
  listening: 'remote_im.code.listening',
  disconnected: 'remote_im.code.disconnected',
  stopped: 'remote_im.code.stopped',
  starting: 'remote_im.code.starting',
  degraded: 'remote_im.code.degraded',
  error: 'remote_im.code.error',
  backing_off: 'remote_im.code.backing_off',
  restarting: 'remote_im.code.restarting',
  rate_limited: 'remote_im.code.rate_limited',
  configured: 'remote_im.code.configured',
  unconfigured: 'remote_im.code.unconfigured',
};

/** A result or state code in the reader's words; a code the page does not know as it stands. */
export function useWords() {
  const t = useT();
  return useCallback(
    (code: string) => {
      const key = CODE_WORDS[code];
      return key ? t(key) : code;
    },
    [t],
  );
}
