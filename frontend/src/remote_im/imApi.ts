import { invoke } from '../host';

/** One configured bot, as the host stores and answers it (credentials never included). */
export interface ChannelInstance {
  id: string;
  channel: string;
  name: string;
  enabled: boolean;
  hasCredentials: boolean;
  options: unknown;
  acl: unknown;
  projectScope: unknown;
  presenter: string;
  status: string;
  lastError: string | null;
}

export interface BridgeStatus {
  state: string;
  enabled: boolean;
  lifecycle: string;
  allowRemoteYolo: boolean;
  connectedChannels: { channel: string; instanceId: string; name: string }[];
  lastError: string | null;
  restartAttempt: number;
  nextRetrySecs: number | null;
  recoveryPhase: string;
  errorKind: string | null;
  rateLimited: boolean;
}

export interface Doctor {
  instances: number;
  enabledWithCreds: number;
  backend: string;
  channelsSupported: string[];
  scanSupported: string[];
}

export interface ScanBegin {
  deviceCode: string;
  verificationUri: string;
  intervalSec: number;
  expireInSec: number;
  platform: string;
}

export interface ScanPoll {
  status: string;
  appId: string | null;
  appSecret: string | null;
  ownerOpenId: string | null;
  platform: string | null;
  error: string | null;
  verificationUri: string | null;
  deviceCode: string | null;
}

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
export const SCAN_KINDS = ['feishu', 'lark', 'weixin'];

export const listInstances = () => invoke<ChannelInstance[]>('remote_im_list_instances');
export const bridgeStatus = () => invoke<BridgeStatus>('remote_im_bridge_status');
export const doctor = () => invoke<Doctor>('remote_im_doctor');
export const saveInstance = (body: { instance: ChannelInstance; secrets: Record<string, string>; connectAfterSave: boolean }) =>
  invoke<ChannelInstance>('remote_im_save_instance', { body });
export const deleteInstance = (instanceId: string) => invoke<null>('remote_im_delete_instance', { instanceId });
export const testConnection = (channel: string, instanceId: string) =>
  invoke<{ ok: boolean; message: string }>('remote_im_test_connection', { channel, instanceId });
export const scanBegin = (channel: string) => invoke<ScanBegin>('remote_im_scan_begin', { channel, options: {} });
export const scanPoll = (channel: string, deviceCode: string) =>
  invoke<ScanPoll>('remote_im_scan_poll', { channel, deviceCode });

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : JSON.stringify(e);
}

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

export function optionsText(options: unknown): string {
  if (!options || typeof options !== 'object') return '';
  return Object.entries(options as Record<string, unknown>)
    .filter(([k, v]) => !DERIVED.has(k) && typeof v === 'string')
    .map(([k, v]) => `${k}=${String(v)}`)
    .join('\n');
}
