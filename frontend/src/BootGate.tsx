import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { useT } from './i18n/react';
import { BootMark } from './onboarding/BootMark';
import { firstRun } from './onboarding/firstRun';
import { checkSetup, checksSetup, earlySetupCheck, type Stage } from './onboarding/setupCheck';

export { checkSetup, setupChecked, startSetupCheck } from './onboarding/setupCheck';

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

/**
 * Before the workbench: while the agent CLI is looked for, the gate says so; when it is missing
 * (and the user has not skipped the set-up) the set-up screen comes first.
 */
export function SetupGate({ children }: { children: ReactNode }) {
  const [stage, setStage] = useState<Stage>(() => (checksSetup() ? (earlySetupCheck()?.stage ?? { kind: 'checking' }) : { kind: 'ready' }));

  useEffect(() => {
    if (stage.kind !== 'checking') return;
    let alive = true;
    void (earlySetupCheck()?.check ?? checkSetup()).then((next) => {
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
