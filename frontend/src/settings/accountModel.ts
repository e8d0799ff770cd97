import { invoke } from '../host';

/** The identity in the agent CLI's sign-in file. */
export interface CliProfile {
  signedIn: boolean;
  authMode: string | null;
  email: string | null;
  displayName: string | null;
  userId: string | null;
  teamId: string | null;
  principalType: string | null;
  expiresAt: string | null;
  expired: boolean;
  hasRefresh: boolean;
  oidcIssuer: string | null;
}

export interface QuotaProduct {
  productId: number;
  label: string;
  usedPercent: number | null;
}

export interface BillingSnapshot {
  available: boolean;
  source: string;
  message: string | null;
  subscriptionTier: string | null;
  creditUsagePercent: number | null;
  remainingPercent: number | null;
  resetsAt: string | null;
  products: QuotaProduct[];
  manageUrl: string;
  subscribeUrl: string;
  fetchedAt: string | null;
  [key: string]: unknown;
}

export interface HeatmapDay {
  date: string;
  requests: number;
  tokens: number;
  costUsd: number;
}

export interface CallLog {
  id: string;
  title: string;
  model: string | null;
  startedAt: string | null;
  turns: number;
  usageTokens: number;
  [key: string]: unknown;
}

export interface AccountStatus {
  profile: CliProfile;
  hasOfficialKey: boolean;
  hasRelayKey: boolean;
  relayBaseUrl: string | null;
  cliAuthPresent: boolean;
  cliFound: boolean;
  cliPath: string | null;
  channel: 'official_oauth' | 'official_key' | 'relay' | 'none' | string;
  billing: BillingSnapshot;
  heatmap: HeatmapDay[];
  callLogs: CallLog[];
  usageManageUrl: string;
  subscribeUrl: string;
}

/** One saved account's quota, as `accounts_quota` reads it. */
export interface AccountQuota {
  id: string;
  available: boolean;
  remainingPercent: number | null;
  usedPercent: number | null;
  subscriptionTier: string | null;
  resetsAt: string | null;
}

export interface QuotaList {
  items: AccountQuota[];
  fetchedAt: string;
}

export interface LoginResult {
  ok: boolean;
  method: string;
  message: string;
  deviceUrl: string | null;
  deviceCode: string | null;
  profile: CliProfile | null;
  timedOut: boolean;
}

export interface SavedAccount {
  id: string;
  email: string | null;
  displayName: string | null;
  label: string;
  updatedAt: string;
}

export interface AccountsList {
  profiles: SavedAccount[];
  activeId: string | null;
}

export type Call = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The account commands of the host, through one call function (replaceable in tests). */
export function accountApi(call: Call = invoke) {
  return {
    status: (refreshBilling: boolean) =>
      call('account_status', { refreshBilling, includeLocalUsage: true }) as Promise<AccountStatus>,
    login: (method: 'oauth' | 'device') => call('account_login', { method }) as Promise<LoginResult>,
    submitCode: (code: string) => call('account_login_submit_code', { code }) as Promise<null>,
    cancelLogin: () => call('account_login_cancel') as Promise<null>,
    logout: () => call('account_logout') as Promise<CliProfile>,
    list: () => call('accounts_list') as Promise<AccountsList>,
    saveCurrent: (label: string | null) => call('account_save_current', { label }) as Promise<SavedAccount>,
    switchTo: (id: string) => call('account_switch', { id }) as Promise<CliProfile>,
    rename: (id: string, label: string) => call('account_rename', { id, label }) as Promise<SavedAccount>,
    remove: (id: string) => call('account_remove', { id }) as Promise<null>,
    openUsage: () => call('account_open_usage') as Promise<null>,
    openSubscribe: () => call('account_open_subscribe') as Promise<null>,
    quota: () => call('accounts_quota') as Promise<QuotaList>,
  };
}
export type AccountApi = ReturnType<typeof accountApi>;

/** A pasted code is one line; the host refuses anything else, so the page says so first. */
export function checkPastedCode(code: string): 'account.codeMissing' | 'account.codeOneLine' | null {
  const trimmed = code.trim();
  if (!trimmed) return 'account.codeMissing';
  if (/[\r\n]/.test(trimmed)) return 'account.codeOneLine';
  return null;
}

/** Intensity 0..4 of a heatmap day, relative to the busiest day. */
export function heatLevel(day: HeatmapDay, busiest: number): number {
  if (day.requests <= 0 || busiest <= 0) return 0;
  const share = day.requests / busiest;
  if (share > 0.75) return 4;
  if (share > 0.5) return 3;
  if (share > 0.25) return 2;
  return 1;
}

/** Days in week columns, oldest first; the first column starts on the oldest day's weekday. */
export function heatmapWeeks(days: HeatmapDay[]): (HeatmapDay | null)[][] {
  if (days.length === 0) return [];
  const first = new Date(`${days[0]!.date}T00:00:00Z`).getUTCDay();
  const cells: (HeatmapDay | null)[] = [...Array<null>(first).fill(null), ...days];
  const weeks: (HeatmapDay | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

export function percentText(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  return `${Math.round(value * 10) / 10}%`;
}

/** The words of each sign-in channel, under these keys. */
export const channelNames: Record<string, 'account.channel.official_oauth' | 'account.channel.official_key' | 'account.channel.relay' | 'account.channel.none'> = {
  official_oauth: 'account.channel.official_oauth',
  official_key: 'account.channel.official_key',
  relay: 'account.channel.relay',
  none: 'account.channel.none',
};

export function identityName(profile: CliProfile | null | undefined, t: (key: 'account.notSignedIn' | 'account.signedIn') => string): string {
  if (!profile || !profile.signedIn) return t('account.notSignedIn');
  return profile.email ?? profile.displayName ?? t('account.signedIn');
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
