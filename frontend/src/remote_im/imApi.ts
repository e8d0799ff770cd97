import type { ImBridgeStatus, ImChannelInstance, ImDoctor, ImScanPoll } from '../host/contract';
import type { MessageKey } from '../i18n/en';

/** One configured bot, as the host stores and answers it (credentials never included). */
export type ChannelInstance = ImChannelInstance;
export type BridgeStatus = ImBridgeStatus;
export type Doctor = ImDoctor;
/** A device-code sign-in's progress; `appSecret` is the new bot's secret, to be saved at once. */
export type ScanPoll = ImScanPoll;

/** The credential keys each kind asks for; their values are written, never read back. */
export const CREDENTIAL_KEYS: Record<string, string[]> = {
  feishu: ['app_id', 'app_secret'],
  lark: ['app_id', 'app_secret'],
  dingtalk: ['client_id', 'client_secret'],
  wecom: ['bot_id', 'bot_secret'],
  weixin: ['token'],
  'wps-xiezuo': ['app_id', 'app_secret'],
  weibo: ['app_id', 'app_secret'],
  qq: ['ws_url', 'token'],
  qqbot: ['app_id', 'app_secret'],
  telegram: ['token'],
  slack: ['bot_token', 'app_token'],
  discord: ['token'],
  matrix: ['homeserver', 'access_token', 'user_id'],
  line: ['channel_secret', 'channel_access_token'],
  'wps-agentspace': ['app_id', 'app_secret'],
  generic: ['token'],
};

export const KINDS = Object.keys(CREDENTIAL_KEYS);

/**
 * Whether a credential is a secret, typed unseen: a token or secret proves who the bot is; an
 * address or an id only says where or who it is (a Matrix homeserver and user id), and is typed
 * in the clear. Neither is shown again once stored.
 */
export function isSecretCredential(key: string): boolean {
  return /secret|token|password|(?:^|_)key$/i.test(key);
}

/**
 * A setting of a kind beyond its credentials. `where: 'secrets'` values are written like
 * credentials (never read back; the senders read only secrets); `where: 'options'` values are
 * stored in the instance's options with their type and shown again. Test id `im-setting-<key>`.
 */
export interface OptionField {
  key: string;
  type: 'text' | 'number' | 'bool';
  where: 'secrets' | 'options';
}

export const OPTION_FIELDS: Record<string, OptionField[]> = {
  line: [
    { key: 'port', type: 'number', where: 'options' },
    { key: 'callback_path', type: 'text', where: 'options' },
    { key: 'allow_external', type: 'bool', where: 'options' },
  ],
  qq: [{ key: 'http_url', type: 'text', where: 'secrets' }],
  feishu: [{ key: 'domain', type: 'text', where: 'options' }],
  lark: [{ key: 'domain', type: 'text', where: 'options' }],
  dingtalk: [{ key: 'webhook', type: 'text', where: 'secrets' }],
  wecom: [
    { key: 'connect_mode', type: 'text', where: 'options' },
    { key: 'callback_token', type: 'text', where: 'secrets' },
    { key: 'port', type: 'number', where: 'options' },
    { key: 'callback_path', type: 'text', where: 'options' },
    { key: 'allow_external', type: 'bool', where: 'options' },
    { key: 'webhook', type: 'text', where: 'secrets' },
    { key: 'corp_id', type: 'text', where: 'secrets' },
    { key: 'corp_secret', type: 'text', where: 'secrets' },
    { key: 'agent_id', type: 'text', where: 'secrets' },
  ],
  weixin: [
    { key: 'route_tag', type: 'text', where: 'secrets' },
    { key: 'base_url', type: 'text', where: 'secrets' },
  ],
  'wps-xiezuo': [{ key: 'base_url', type: 'text', where: 'secrets' }],
  weibo: [
    { key: 'access_token', type: 'text', where: 'secrets' },
    { key: 'ws_url', type: 'text', where: 'secrets' },
  ],
};

/** What the form holds while it is edited: typed secrets and the option fields' values. */
export interface FormValues {
  secrets: Record<string, string>;
  options: Record<string, unknown>;
  stored: boolean;
}

/** A note under a kind's fields, shown while `when` holds; `text` is an i18n key. */
export interface KindNote {
  id: string;
  text: MessageKey;
  tone: 'note' | 'warning';
  when: (v: FormValues) => boolean;
}

export const KIND_NOTES: Record<string, KindNote[]> = {
  slack: [{ id: 'slack-no-app-token', text: 'remote_im_poll.note.slackNoAppToken', tone: 'note', when: (v) => (v.secrets.app_token ?? '').trim() === '' && !v.stored }],
  line: [{ id: 'line-external', text: 'remote_im_poll.note.lineExternal', tone: 'warning', when: (v) => v.options.allow_external === true }],
  // Neither the AI-bot socket nor the callback carries replies: they need a robot webhook or
  // the corp application's credentials.
  wecom: [{ id: 'wecom-no-reply-route', text: 'remote_im_workplace.note.wecomNoReplyRoute', tone: 'warning', when: (v) => !v.stored && !wecomCanReply(v.secrets) }],
};

/** Whether a WeCom bot has a way to send its replies: a robot webhook, or corp_id with corp_secret. */
export function wecomCanReply(secrets: Record<string, string>): boolean {
  const has = (key: string) => (secrets[key] ?? '').trim() !== '';
  return has('webhook') || (has('corp_id') && has('corp_secret'));
}

/** Status notes a connector leaves as an instance's lastError, shown in words (i18n keys). */
export const LAST_ERROR_TEXTS: Record<string, MessageKey> = {
  wecom_webhook_loopback_needs_allow_external: 'remote_im_workplace.note.wecomLoopback',
};

/** The values of a kind's option fields kept in stored options (typed as the field says). */
export function optionFieldValues(kind: string, options: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!options || typeof options !== 'object') return out;
  const o = options as Record<string, unknown>;
  for (const f of OPTION_FIELDS[kind] ?? []) {
    if (f.where !== 'options' || !(f.key in o)) continue;
    const v = o[f.key];
    if (f.type === 'bool') out[f.key] = v === true || v === 'true';
    else if (f.type === 'number') out[f.key] = typeof v === 'number' ? v : Number(v);
    else if (typeof v === 'string') out[f.key] = v;
  }
  return out;
}
const SHOUTED = new Set(['id', 'url', 'api', 'ws', 'http', 'aes', 'qq']);

/** A setting's key as its field's label: "corp_id" → "Corp ID", "base_url" → "Base URL". */
export function fieldLabel(key: string): string {
  const words = key.split('_').filter(Boolean);
  return words
    .map((w, i) => (SHOUTED.has(w.toLowerCase()) ? w.toUpperCase() : i === 0 ? w.charAt(0).toUpperCase() + w.slice(1) : w))
    .join(' ');
}

export const SCAN_KINDS = ['feishu', 'lark', 'weixin'];

/** "key=value" lines into an object of texts, and back. */
export function parseOptions(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split('\n')) {
    const at = line.indexOf('=');
    if (at <= 0) continue;
    out[line.slice(0, at).trim()] = line.slice(at + 1).trim();
  }
  return out;
}

const DERIVED = new Set(['allow_from', 'require_mention', 'group_reply_all']);

/** The free-form options as "key=value" lines, without those that have a field of their own. */
export function optionsText(options: unknown, kind = ''): string {
  if (!options || typeof options !== 'object') return '';
  const own = new Set((OPTION_FIELDS[kind] ?? []).map((f) => f.key));
  return Object.entries(options as Record<string, unknown>)
    .filter(([k, v]) => !DERIVED.has(k) && !own.has(k) && typeof v === 'string')
    .map(([k, v]) => `${k}=${String(v)}`)
    .join('\n');
}
