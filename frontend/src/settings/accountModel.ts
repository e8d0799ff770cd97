import type { CliProfile, HeatmapDay } from '../host/contract';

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
