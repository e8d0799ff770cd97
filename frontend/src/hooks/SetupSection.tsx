import { errorText } from '../host/errors';
import { useState } from 'react';
import { useT } from '../i18n/react';
import { ProjectPicker } from '../ui/ProjectPicker';
import { useLoaded } from '../ui/useLoaded';
import { useConfirm } from '../ui/Confirm';
import type { ManagedSetupResult } from '../host/contract';
import { guidanceKey, previewText } from './setupModel';
import { projectRulesEnsureTemplate, projectRulesList } from '../api/projects';
import { managedSetupStatus, setupInstall, setupPreview } from '../api/hooks';

/** Settings › Extensions › Set-up. */
export function SetupSection() {
  const t = useT();
  const { data: status, error: statusError, reload } = useLoaded(managedSetupStatus, {});
  const [result, setResult] = useState<ManagedSetupResult | null>(null);
  const [busy, setBusy] = useState<'preview' | 'install' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmElement, confirm] = useConfirm();

  const run = async (which: 'preview' | 'install') => {
    if (which === 'install' && !(await confirm({ title: t('agenthooks.setup.install.title'), body: t('agenthooks.setup.install.body'), button: t('agenthooks.setup.install') })))
      return;
    setBusy(which);
    setError(null);
    setResult(null);
    try {
      setResult(await (which === 'preview' ? setupPreview() : setupInstall()));
      if (which === 'install') reload();
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const flag = (label: string, on: boolean | undefined, testId: string) => (
    <li data-testid={testId} data-on={String(on === true)}>
      {label}: {on === undefined ? t('agenthooks.setup.unknown') : on ? t('agenthooks.setup.yes') : t('agenthooks.setup.no')}
    </li>
  );

  return (
    <section className="setup-section" data-testid="setup-section">
      {confirmElement}
      <h4>{t('agenthooks.setup.title')}</h4>
      <p className="muted">{t('agenthooks.setup.intro')}</p>
      {statusError && (
        <p className="error" role="alert">
          {statusError}
        </p>
      )}
      {!status && !statusError && <p className="muted">{t('agenthooks.loading')}</p>}
      {status && (
        <div data-testid="setup-status">
          <ul>
            {flag(t('agenthooks.setup.cli'), status.cliFound, 'setup-cli-found')}
            {flag(t('agenthooks.setup.managedConfig'), status.managedConfigPresent, 'setup-managed-config')}
            {flag(t('agenthooks.setup.requirements'), status.requirementsPresent, 'setup-requirements')}
            {flag(t('agenthooks.setup.configSignature'), status.configSignaturePresent, 'setup-config-signature')}
            {flag(t('agenthooks.setup.identitySignature'), status.identitySignaturePresent, 'setup-identity-signature')}
            {flag(t('agenthooks.setup.systemConfig'), status.systemManagedConfigPresent, 'setup-system-config')}
            {flag(t('agenthooks.setup.managedActive'), status.managedSettingsActive, 'setup-managed-active')}
            {flag(t('agenthooks.setup.verified'), status.signatureVerified, 'setup-verified')}
          </ul>
          <p className="muted">
            {t('agenthooks.setup.home')} <code>{status.vorrelHome}</code>
          </p>
          {status.managedSettingsPath && (
            <p className="muted">
              {t('agenthooks.setup.managedPath')} <code>{status.managedSettingsPath}</code>
            </p>
          )}
          {status.reason && (
            <p className="muted" data-testid="setup-reason">
              {status.reason}
            </p>
          )}
        </div>
      )}
      <p>
        <button type="button" data-testid="setup-preview" disabled={busy !== null} onClick={() => void run('preview')}>
          {busy === 'preview' ? t('agenthooks.setup.working') : t('agenthooks.setup.preview')}
        </button>{' '}
        <button type="button" data-testid="setup-install" disabled={busy !== null} onClick={() => void run('install')}>
          {busy === 'install' ? t('agenthooks.setup.working') : t('agenthooks.setup.install')}
        </button>
      </p>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {result && !result.ok && (
        <div className="error" role="alert" data-testid="setup-error" data-kind={result.errorKind ?? ''}>
          <p>{result.error}</p>
          <p className="muted">{t(guidanceKey(result.errorKind))}</p>
        </div>
      )}
      {result?.ok && (
        <pre className="setup-preview" data-testid="setup-result">
          {previewText(result)}
        </pre>
      )}
      <ProjectRulesPanel />
    </section>
  );
}

function ProjectRulesPanel() {
  const t = useT();
  const [projectPath, setProjectPath] = useState('');
  return (
    <div className="project-rules" data-testid="project-rules">
      <h5>{t('agenthooks.rules.title')}</h5>
      <label>
        {t('agenthooks.project')}{' '}
        <ProjectPicker value={projectPath} onChange={setProjectPath} none={t('agenthooks.project.none')} testId="rules-project" trustedOnly />
      </label>
      {projectPath && <RulesOf key={projectPath} projectPath={projectPath} />}
    </div>
  );
}

function RulesOf({ projectPath }: { projectPath: string }) {
  const t = useT();
  const { data, error: loadError, reload } = useLoaded(projectRulesList, { projectPath });
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    setError(null);
    try {
      await projectRulesEnsureTemplate({ projectPath });
      reload();
    } catch (e: unknown) {
      setError(errorText(e));
    }
  };
  return (
    <div>
      {(error ?? loadError) && (
        <p className="error" role="alert">
          {error ?? loadError}
        </p>
      )}
      {data && data.rules.length === 0 && <p className="muted">{t('agenthooks.rules.empty')}</p>}
      {data && data.rules.length > 0 && (
        <ul data-testid="rules-list">
          {data.rules.map((r) => (
            <li key={r.relativePath} data-testid="rule-row" data-kind={r.kind}>
              <code>{r.relativePath}</code> <span className="muted">{r.kind}</span>
            </li>
          ))}
        </ul>
      )}
      {data && !data.hasAgentsMd && (
        <button type="button" data-testid="rules-create-agents" onClick={() => void create()}>
          {t('agenthooks.rules.create')}
        </button>
      )}
    </div>
  );
}
