import { BootMark } from './BootMark';
import { useT } from '../i18n/react';
import { cliVerdict, progressPercent, type CliProbeAnswer } from './setup';
import { installPhaseText, installReasonText } from './installWords';
import { useCliSetup, type Candidate, type Install } from './useCliSetup';
import { FolderChooser } from '../ui/FolderChooser';
import './onboarding.css';

/**
 * The first-run screen when the agent CLI is missing or too old: install it with progress, look
 * for it again, or point at a binary. Nothing is stored until the user confirms a CLI or skips.
 */
export default function SetupWizard({ probe, onDone }: { probe: CliProbeAnswer; onDone(how: 'done' | 'skipped'): void }) {
  const t = useT();
  const { install, candidate, note, path, setPath, busy, saveError, check, runInstall, pick, choosing, picked, finish } = useCliSetup(probe, onDone);
  const verdict = cliVerdict(probe);
  const running = install.kind === 'running';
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
          <FoundCard candidate={candidate} busy={busy} onUse={() => void finish({ kind: 'done', manualPath: candidate.manualPath })} />
        ) : (
          <>
            <InstallCard install={install} locked={locked} onInstall={() => void runInstall()} />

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

        <PathCard path={path} onPath={setPath} locked={locked} onCheck={(typed) => void check(typed)} onPick={() => void pick()} />
        {choosing && (
          <FolderChooser
            title={t('setup.pickTitle')}
            onChoose={() => undefined}
            onCancel={() => void picked(null)}
            files={{ kind: 'programs', onChoose: (paths) => void picked(paths), chooseLabel: () => t('setup.pickUse') }}
          />
        )}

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

/** The CLI found, to confirm. */
function FoundCard({ candidate, busy, onUse }: { candidate: Candidate; busy: boolean; onUse(): void }) {
  const t = useT();
  return (
    <section className="setup-card setup-found" data-testid="setup-found">
      <h2>{t('setup.foundTitle')}</h2>
      <p data-testid="setup-found-cli">{t('setup.found', { version: candidate.probe.version ?? '?', path: candidate.probe.path ?? '?' })}</p>
      <p className="muted small">{t('setup.trustNote')}</p>
      <div className="form-actions">
        <button type="button" className="primary" data-testid="setup-use" disabled={busy} onClick={onUse}>
          {t('setup.use')}
        </button>
      </div>
    </section>
  );
}

/** The install of the latest CLI, with its progress or why it failed. */
function InstallCard({ install, locked, onInstall }: { install: Install; locked: boolean; onInstall(): void }) {
  const t = useT();
  const running = install.kind === 'running';
  const percent = install.kind === 'running' ? progressPercent(install.progress) : null;
  return (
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
        <button type="button" className="primary" data-testid="setup-install" disabled={locked} onClick={onInstall}>
          {running ? t('setup.installing') : install.kind === 'failed' ? t('setup.tryAgain') : t('setup.install')}
        </button>
      </div>
    </section>
  );
}

interface PathProps {
  path: string;
  onPath(path: string): void;
  locked: boolean;
  onCheck(path: string): void;
  onPick(): void;
}

/** A CLI binary named by its path, typed or picked. */
function PathCard({ path, onPath, locked, onCheck, onPick }: PathProps) {
  const t = useT();
  return (
    <section className="setup-card">
      <h2>{t('setup.pickTitle')}</h2>
      <p className="muted small">{t('setup.pickIntro')}</p>
      <form
        className="form-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (path.trim()) onCheck(path.trim());
        }}
      >
        <input
          id="setup-path"
          className="form-field"
          aria-label={t('setup.pathLabel')}
          data-testid="setup-path"
          placeholder="/usr/local/bin/vorrel"
          value={path}
          onChange={(e) => onPath(e.target.value)}
        />
        <button type="submit" className="secondary" data-testid="setup-path-check" disabled={locked || !path.trim()}>
          {t('setup.check')}
        </button>
        <button type="button" className="secondary" data-testid="setup-pick" disabled={locked} onClick={onPick}>
          {t('setup.pick')}
        </button>
      </form>
    </section>
  );
}
