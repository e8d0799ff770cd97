/** What the first-run set-up decides from the settings and the agent CLI probe. */
import type { AppSettings, SettingsDraft } from '../api/settings';

import type { CliProbe } from '../host/contract';

/** The agent CLI probe as the set-up reads it: any of the host's keys may be missing from a stored or partial answer. */
export type CliProbeAnswer = Partial<CliProbe>;

/** The agent binary the user chose at set-up, kept in the settings; null when none was chosen (a blank one is none to the host too). */
export function storedCliPath(settings: Partial<AppSettings> | null | undefined): string | null {
  const path = settings?.manualCliPath;
  return typeof path === 'string' && path.trim() ? path : null;
}

export type CliVerdict = 'usable' | 'missing' | 'too-old';

export function cliVerdict(probe: CliProbeAnswer | null | undefined): CliVerdict {
  if (!probe || probe.found !== true || !probe.path) return 'missing';
  return probe.versionSupported === false ? 'too-old' : 'usable';
}

/**
 * Whether the set-up screen comes before the workbench: only when the CLI is missing or too old
 * and the user has not skipped the set-up. A probe that failed (null) never blocks the page:
 * the chat explains a missing CLI when it is needed.
 */
export function setupNeeded(settings: Partial<AppSettings>, probe: CliProbeAnswer | null): boolean {
  if (settings.setupSkipped === true || probe === null) return false;
  return cliVerdict(probe) !== 'usable';
}

/** The settings once the user ends the set-up: skipped, or done with the CLI they confirmed. */
export function settingsAfterSetup(
  current: SettingsDraft,
  outcome: { kind: 'skipped' } | { kind: 'done'; manualPath: string | null },
): SettingsDraft {
  if (outcome.kind === 'skipped') return { ...current, setupSkipped: true };
  const next: SettingsDraft = { ...current, setupWizardCompleted: true, setupSkipped: false };
  if (outcome.manualPath) next.manualCliPath = outcome.manualPath;
  return next;
}

export interface InstallProgress {
  phase: string;
  message: string;
  percent?: number;
}

/** The progress bar's figure: the event's percent within 0..100, else none (an open bar). */
export function progressPercent(progress: InstallProgress | null): number | null {
  const p = progress?.percent;
  if (typeof p !== 'number' || !Number.isFinite(p)) return null;
  return Math.round(Math.min(100, Math.max(0, p)));
}
