import type { AccountLoginResult, CliProfile, HeatmapDay } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import type { Translate } from '../i18n/catalogue';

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


// The host's sentences for a sign-in that did not finish, and the words of each.
const LOGIN_WORDS: { pattern: RegExp; key: MessageKey; params?: (match: RegExpExecArray) => Record<string, string> }[] = [
  { pattern: /^Sign-in timed out after (\d+)s/, key: 'account.login.timedOut', params: (m) => ({ secs: m[1] ?? '' }) },
  { pattern: /^Login cancelled\./, key: 'account.login.cancelled' },
  { pattern: /^Login process finished but no credentials found/, key: 'account.login.noCredentials' },
  { pattern: /^Login failed: .*\(Access denied\)/, key: 'account.login.accessDenied' },
  { pattern: /^Login did not complete: ([\s\S]*)$/, key: 'account.login.incomplete', params: (m) => ({ message: m[1] ?? '' }) },
  { pattern: /CLI not found/, key: 'account.noCli' },
  { pattern: /^Failed to run vorrel login: ([\s\S]*)$/, key: 'account.login.notStarted', params: (m) => ({ message: m[1] ?? '' }) },
];

/**
 * What a sign-in came to, in the page's words: who is signed in, or why it did not finish (the
 * agent CLI's own words kept where the host passes them on). A sentence the page does not know
 * stays as the host wrote it.
 */
export function loginResultText(t: Translate, result: AccountLoginResult): string {
  if (result.ok) {
    const name = result.profile?.email ?? result.profile?.displayName;
    return name ? t('account.login.signedInAs', { name }) : t('account.signedIn');
  }
  for (const { pattern, key, params } of LOGIN_WORDS) {
    const match = pattern.exec(result.message);
    if (match) return t(key, params ? params(match) : {});
  }
  return result.message;
}
