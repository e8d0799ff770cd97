import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { isDesktopHost, windowLabel } from './host';
import { useT } from './i18n/react';
import { BootMark } from './onboarding/BootMark';
import { firstRun } from './onboarding/firstRun';
import { setupNeeded, storedCliPath, type CliProbeAnswer } from './onboarding/setup';
import { probeCli } from './api/cli';
import { readSettings, type AppSettings } from './api/settings';
import { bootRead, dropBootReads } from './api/bootReads';

const SetupWizard = lazy(() => import('./onboarding/SetupWizard'));

/** The start-up gate: the same mark and texts as the static splash of the entry document. */
export function BootGate() {
  const t = useT();
  return (
    <div className="boot-gate" role="status" aria-live="polite" data-testid="setup-booting">
      <div className="boot-column">
        <BootMark />
        <h1 className="boot-title">{t('setup.title')}</h1>
        <p className="boot-subtitle">{t('setup.detecting')}</p>
      </div>
    </div>
  );
}

/** `refusal`: why the agent binary chosen in the settings is passed over for the one found. */
type Stage = { kind: 'checking' } | { kind: 'wizard'; settings: Partial<AppSettings>; probe: CliProbeAnswer } | { kind: 'ready'; refusal?: string };

/** Only the main window of the desktop host sets up the agent CLI; every other page goes on. */
function checksSetup(): boolean {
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

/**
 * Before the workbench: while the agent CLI is looked for, the gate says so; when it is missing
 * (and the user has not skipped the set-up) the set-up screen comes first.
 */
export function SetupGate({ children }: { children: ReactNode }) {
  const [stage, setStage] = useState<Stage>(() => (checksSetup() ? (early?.stage ?? { kind: 'checking' }) : { kind: 'ready' }));

  useEffect(() => {
    if (stage.kind !== 'checking') return;
    let alive = true;
    void (early?.check ?? checkSetup()).then((next) => {
      if (alive) setStage(next);
    });
    return () => {
      alive = false;
    };
  }, [stage.kind]);

  if (stage.kind === 'checking') return <BootGate />;
  if (stage.kind === 'wizard') {
    return (
      <Suspense fallback={<BootGate />}>
        <SetupWizard
          probe={stage.probe}
          onDone={(how) => {
            // a user who has just set up the agent is taken through the workbench once
            firstRun.tourDue = how === 'done';
            setStage({ kind: 'ready' });
          }}
        />
      </Suspense>
    );
  }
  return (
    <>
      {children}
      {stage.refusal && <PassedOverNotice refusal={stage.refusal} onClose={() => setStage({ kind: 'ready' })} />}
    </>
  );
}

/**
 * The agent binary chosen in the settings no longer answers as the agent: chats use the one found
 * instead, and the user is told once per start, with the way to the CLI settings.
 */
function PassedOverNotice({ refusal, onClose }: { refusal: string; onClose(): void }) {
  const t = useT();
  return (
    <div className="toast passed-over" role="alert" data-testid="cli-passed-over">
      <p>{t('setup.manualPassedOver', { reason: refusal })}</p>
      <div className="form-actions">
        <button
          type="button"
          className="secondary"
          data-testid="cli-passed-over-open"
          onClick={() => {
            window.location.hash = '#/settings/runtime/cli';
            onClose();
          }}
        >
          {t('setup.openCliSettings')}
        </button>
        <button type="button" className="secondary" data-testid="cli-passed-over-dismiss" onClick={onClose}>
          {t('common.dismiss')}
        </button>
      </div>
    </div>
  );
}
