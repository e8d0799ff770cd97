/**
 * Whether the set-up screen comes before the workbench, asked while the page still loads: plain
 * functions with no part of the page's rendering, so that the entry module starts it before the
 * renderer has loaded.
 */
import { probeCli } from '../api/cli';
import { readSettings, type AppSettings } from '../api/settings';
import { bootRead, dropBootReads } from '../api/bootReads';
import { isDesktopHost, windowLabel } from '../host';
import { setupNeeded, storedCliPath, type CliProbeAnswer } from './setup';

/** `refusal`: why the agent binary chosen in the settings is passed over for the one found. */
export type Stage = { kind: 'checking' } | { kind: 'wizard'; settings: Partial<AppSettings>; probe: CliProbeAnswer } | { kind: 'ready'; refusal?: string };

/** Only the main window of the desktop host sets up the agent CLI; every other page goes on. */
export function checksSetup(): boolean {
  const label = windowLabel();
  return isDesktopHost() && (label === null || label === 'main');
}

/** Whether the set-up screen comes first: the settings (read at boot when they were) and the CLI probe decide. */
export async function checkSetup(): Promise<Stage> {
  // the probe of the CLI on the search path goes with the settings' read: most settings name no path of their own
  const onPath = probeCli({ manualPath: null }).catch(() => null);
  try {
    const settings: Partial<AppSettings> = (await (bootRead<AppSettings | null>('settings')?.answer ?? readSettings())) ?? {};
    if (settings.setupSkipped !== true) {
      const manualPath = storedCliPath(settings);
      const probe = await (manualPath === null ? onPath : probeCli({ manualPath }).catch(() => null));
      if (probe && setupNeeded(settings, probe)) {
        // the set-up changes what the workbench would have read before it
        dropBootReads();
        return { kind: 'wizard', settings, probe };
      }
      if (probe?.manualRefusal) return { kind: 'ready', refusal: probe.manualRefusal };
    }
  } catch {
    // settings that cannot be read leave the set-up to the workbench's own error handling
  }
  return { kind: 'ready' };
}

let early: { check: Promise<Stage>; stage: Stage | null } | null = null;

/** The check started while the page loaded, with its answer once it has come; null when none was. */
export function earlySetupCheck(): { check: Promise<Stage>; stage: Stage | null } | null {
  return early;
}

/**
 * Starts the set-up check while the page still loads (the entry module calls it): the gate that
 * mounts later takes its answer, at once when it has come.
 */
export function startSetupCheck(): void {
  if (early || !checksSetup()) return;
  const started: { check: Promise<Stage>; stage: Stage | null } = { check: checkSetup(), stage: null };
  void started.check.then((stage) => void (started.stage = stage));
  early = started;
}

/** Settles once the set-up check started early has its answer (at once when none was started). */
export function setupChecked(): Promise<void> {
  return early ? early.check.then(() => undefined) : Promise.resolve();
}
