import { useCallback, useEffect, useState } from 'react';
import { BootMark } from './BootMark';
import { listen } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { isDialogUnavailable } from '../ui/folderChooser';
import { cliVerdict, progressPercent, settingsAfterSetup, type CliProbeAnswer, type InstallProgress } from './setup';
import { cliInstallLatest, pickCliBinary, probeCli } from '../api/cli';
import { installPhaseText, installReasonText } from './installWords';
import { readSettings, saveSettingsChanges } from '../api/settings';
import './onboarding.css';

type Install = { kind: 'idle' } | { kind: 'running'; progress: InstallProgress | null } | { kind: 'failed'; message: string };

/** A CLI the user may confirm: the one found, and the path they chose (null when it was found by itself). */
interface Candidate {
  probe: CliProbeAnswer;
  manualPath: string | null;
}

/**
 * The first-run screen when the agent CLI is missing or too old: install it with progress, look
 * for it again, or point at a binary. Nothing is stored until the user confirms a CLI or skips.
 */
export default function SetupWizard({ probe, onDone }: { probe: CliProbeAnswer; onDone(how: 'done' | 'skipped'): void }) {
  const t = useT();
  const [install, setInstall] = useState<Install>({ kind: 'idle' });
  const [candidate, setCandidate] = useState<Candidate | null>(null);
  // a stored path that is not the agent is passed over at start-up: the screen says why
  const [note, setNote] = useState<string | null>(probe.manualRefusal ?? null);
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const verdict = cliVerdict(probe);

  const running = install.kind === 'running';
  useEffect(() => {
    if (!running) return;
    return listen('setup://cli-install-progress', (progress) =>
      setInstall((now) => (now.kind === 'running' ? { kind: 'running', progress } : now)),
    );
  }, [running]);

  const offer = useCallback(
    (answer: CliProbeAnswer, manualPath: string | null, missingText: string) => {
      if (cliVerdict(answer) === 'usable') {
        setCandidate({ probe: answer, manualPath });
        setNote(null);
      } else {
        setCandidate(null);
        setNote(missingText);
      }
    },
    [],
  );

  const check = useCallback(
    async (manualPath: string | null) => {
      setBusy(true);
      try {
        const answer = await probeCli({ manualPath });
        if (manualPath !== null && answer.manualRefusal) {
          // any program answers --version: only the agent's own answer makes the file usable (a
          // refused file is passed over, so the answer may name another CLI: it is not offered)
          setCandidate(null);
          setNote(answer.manualRefusal);
          return;
        }
        const places = (answer.candidatesTried ?? []).slice(0, 6).join(', ');
        // a manual path that does not work must not be confirmed through another candidate
        const usedManual = manualPath !== null && answer.source !== 'manual' ? { ...answer, found: false } : answer;
        offer(usedManual, manualPath, manualPath ? t('setup.pathNotUsable', { path: manualPath }) : t('setup.stillMissing', { places: places || '—' }));
      } catch (e) {
        setNote(errorText(e));
      } finally {
        setBusy(false);
      }
    },
    [offer, t],
  );

  const runInstall = useCallback(async () => {
    setInstall({ kind: 'running', progress: null });
    setNote(null);
    try {
      await cliInstallLatest({ allowUnverified: null });
      const answer = await probeCli({ manualPath: null });
      setInstall({ kind: 'idle' });
      offer(answer, null, t('setup.stillMissing', { places: answer.path ?? '—' }));
    } catch (e) {
      setInstall({ kind: 'failed', message: errorText(e) });
    }
  }, [offer, t]);

  const pick = useCallback(async () => {
    try {
      const chosen = await pickCliBinary();
      if (typeof chosen === 'string' && chosen) {
        setPath(chosen);
        await check(chosen);
      }
    } catch (e) {
      // without a file dialog the typed path is the way
      setNote(isDialogUnavailable(e) ? null : errorText(e));
      document.getElementById('setup-path')?.focus();
    }
  }, [check]);

  const finish = useCallback(
    async (outcome: Parameters<typeof settingsAfterSetup>[1]) => {
      setBusy(true);
      setSaveError(null);
      try {
        const current = await readSettings();
        await saveSettingsChanges(current, settingsAfterSetup(current, outcome));
        onDone(outcome.kind);
      } catch (e) {
        setSaveError(t('setup.saveFailed', { message: errorText(e) }));
        setBusy(false);
      }
    },
    [onDone, t],
  );

  const percent = install.kind === 'running' ? progressPercent(install.progress) : null;
  const locked = busy || running;

  return (
    <main className="setup-wizard" data-testid="setup-wizard" aria-label={t('setup.wizardLabel')}>
      <div className="setup-column">
        <BootMark />
        <h1 className="boot-title">{t('setup.title')}</h1>
        {!candidate && (
          <p className="setup-lead" data-testid="setup-reason">
            {verdict === 'too-old'
              ? t('setup.tooOld', { version: probe.version ?? '?', path: probe.path ?? '?', min: probe.minVersion ?? '?' })
              : t('setup.notFound')}
          </p>
        )}

        {candidate ? (
          <section className="setup-card setup-found" data-testid="setup-found">
            <h2>{t('setup.foundTitle')}</h2>
            <p data-testid="setup-found-cli">{t('setup.found', { version: candidate.probe.version ?? '?', path: candidate.probe.path ?? '?' })}</p>
            <p className="muted small">{t('setup.trustNote')}</p>
            <div className="form-actions">
              <button type="button" className="primary" data-testid="setup-use" disabled={busy} onClick={() => void finish({ kind: 'done', manualPath: candidate.manualPath })}>
                {t('setup.use')}
              </button>
            </div>
          </section>
        ) : (
          <>
            <section className="setup-card">
              <h2>{t('setup.installTitle')}</h2>
              <p className="muted small">{t('setup.installIntro')}</p>
              {install.kind === 'running' && (
                <div className="setup-progress" data-testid="setup-progress">
                  <div
                    className="setup-bar"
                    role="progressbar"
                    aria-valuemin={0}
                    aria-valuemax={100}
                    aria-valuenow={percent ?? undefined}
                  >
                    <span style={{ width: `${percent ?? 8}%` }} className={percent === null ? 'open' : undefined} />
                  </div>
                  <p className="small" data-testid="setup-progress-message" data-phase={install.progress?.phase ?? ''} title={install.progress?.message || undefined}>
                    {installPhaseText(t, install.progress?.phase, install.progress?.message)}
                  </p>
                </div>
              )}
              {install.kind === 'failed' && (
                <p className="form-error" role="alert" data-testid="setup-install-error" title={install.message}>
                  {t('setup.installFailed', { message: installReasonText(t, install.message) })}
                </p>
              )}
              <div className="form-actions">
                <button type="button" className="primary" data-testid="setup-install" disabled={locked} onClick={() => void runInstall()}>
                  {running ? t('setup.installing') : install.kind === 'failed' ? t('setup.tryAgain') : t('setup.install')}
                </button>
              </div>
            </section>

            <section className="setup-card">
              <h2>{t('setup.detectTitle')}</h2>
              <p className="muted small">{t('setup.detectIntro')}</p>
              <div className="form-actions">
                <button type="button" className="secondary" data-testid="setup-detect" disabled={locked} onClick={() => void check(null)}>
                  {t('setup.detect')}
                </button>
              </div>
            </section>
          </>
        )}

        <section className="setup-card">
          <h2>{t('setup.pickTitle')}</h2>
          <p className="muted small">{t('setup.pickIntro')}</p>
          <form
            className="form-actions"
            onSubmit={(e) => {
              e.preventDefault();
              if (path.trim()) void check(path.trim());
            }}
          >
            <input
              id="setup-path"
              className="form-field"
              aria-label={t('setup.pathLabel')}
              data-testid="setup-path"
              placeholder="/usr/local/bin/vorrel"
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
            <button type="submit" className="secondary" data-testid="setup-path-check" disabled={locked || !path.trim()}>
              {t('setup.check')}
            </button>
            <button type="button" className="secondary" data-testid="setup-pick" disabled={locked} onClick={() => void pick()}>
              {t('setup.pick')}
            </button>
          </form>
        </section>

        {note && (
          <p className="form-error" role="alert" data-testid="setup-note">
            {note}
          </p>
        )}
        {saveError && (
          <p className="form-error" role="alert" data-testid="setup-save-error">
            {saveError}
          </p>
        )}
        <div className="setup-footer">
          <button type="button" className="link-button" data-testid="setup-skip" disabled={locked} onClick={() => void finish({ kind: 'skipped' })}>
            {t('setup.skip')}
          </button>
          <span className="muted small">{t('setup.skipNote')}</span>
        </div>
      </div>
    </main>
  );
}
