import { invoke, type InvokeRest, type InvokeResult } from '../host';
import type { CliProfile, HeatmapDay } from '../host/contract';

/** The account commands the settings page calls. */
type AccountCommand =
  | 'account_status'
  | 'account_login'
  | 'account_login_submit_code'
  | 'account_login_cancel'
  | 'account_logout'
  | 'accounts_list'
  | 'account_save_current'
  | 'account_switch'
  | 'account_rename'
  | 'account_remove'
  | 'account_open_usage'
  | 'account_open_subscribe'
  | 'accounts_quota';

/** One account command with its own arguments and answer, as `invoke` runs it. */
export type Call = <C extends AccountCommand>(command: C, ...args: InvokeRest<C>) => Promise<InvokeResult<C>>;

/** The account commands of the host, through one call function (replaceable in tests). */
export function accountApi(call: Call = invoke) {
  return {
    status: (refreshBilling: boolean) => call('account_status', { refreshBilling, includeLocalUsage: true }),
    login: (method: 'oauth' | 'device') => call('account_login', { method }),
    submitCode: (code: string) => call('account_login_submit_code', { code }),
    cancelLogin: () => call('account_login_cancel'),
    logout: () => call('account_logout'),
    list: () => call('accounts_list'),
    saveCurrent: (label: string | null) => call('account_save_current', { label }),
    switchTo: (id: string) => call('account_switch', { id }),
    rename: (id: string, label: string) => call('account_rename', { id, label }),
    remove: (id: string) => call('account_remove', { id }),
    openUsage: () => call('account_open_usage'),
    openSubscribe: () => call('account_open_subscribe'),
    quota: () => call('accounts_quota'),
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
