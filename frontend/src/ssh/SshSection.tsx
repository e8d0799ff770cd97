import { useCallback, useEffect, useState } from 'react';
import { readSettings } from '../api/settings';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import type { SshHost, SshHostList, SshTestAnswer } from '../host/contract';
import type { MessageKey } from '../i18n/en';
import { listHosts, testHost, watchStart, watchStop } from '../api/ssh';

/** Settings › Runtime › SSH: the hosts of the user's SSH configuration, tested and kept open. */
export function SshSection() {
  const t = useT();
  const [list, setList] = useState<SshHostList | null>(null);
  const [watched, setWatched] = useState<string[]>([]);
  const [error, setError] = useState('');

  const reread = useCallback(() => {
    void listHosts().then(
      (l) => {
        setError('');
        setList(l);
      },
      (e: unknown) => setError(errorText(e)),
    );
    void readSettings().then(
      (s) => setWatched(Array.isArray(s?.sshWatchAliases) ? s.sshWatchAliases : []),
      () => setWatched([]),
    );
  }, []);
  useEffect(() => reread(), [reread]);

  return (
    <section className="settings-page ssh-section" data-testid="ssh-section">
      <h3>{t('ssh.title')}</h3>
      <p className="muted small">{t('ssh.intro')}</p>
      {error && <p className="error" role="alert">{error}</p>}
      {list && (
        <>
          <p className="muted small" data-testid="ssh-config-path">
            {list.configExists ? t('ssh.configFrom', { path: list.configPath }) : t('ssh.configMissing', { path: list.configPath })}
          </p>
          {!list.sshFound && (
            <p className="error" data-testid="ssh-missing">
              {t('ssh.clientMissing')}
            </p>
          )}
          {list.hosts.length === 0 ? (
            <p className="muted" data-testid="ssh-no-hosts">
              {t('ssh.noHosts')}
            </p>
          ) : (
            <ul className="ssh-hosts">
              {list.hosts.map((h) => (
                <HostRow key={h.alias} host={h} watched={watched.includes(h.alias)} onWatched={reread} />
              ))}
            </ul>
          )}
        </>
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="ssh-reload" onClick={reread}>
          {t('ssh.reload')}
        </button>
      </div>
    </section>
  );
}

function HostRow({ host, watched, onWatched }: { host: SshHost; watched: boolean; onWatched: () => void }) {
  const t = useT();
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<SshTestAnswer | null>(null);
  const [watchBusy, setWatchBusy] = useState(false);
  const [watchError, setWatchError] = useState('');
  const [failure, setFailure] = useState('');

  const runTest = () => {
    setTesting(true);
    setFailure('');
    testHost(host.alias)
      .then(setResult, (e: unknown) => setFailure(errorText(e)))
      .finally(() => setTesting(false));
  };

  const toggleWatch = (on: boolean) => {
    setWatchBusy(true);
    setWatchError('');
    (on ? watchStart(host.alias) : watchStop(host.alias))
      .then(
        (a) => {
          if (!a.ok) setWatchError(a.error ?? a.errorCode ?? '');
          onWatched();
        },
        (e: unknown) => setWatchError(errorText(e)),
      )
      .finally(() => setWatchBusy(false));
  };

  const target = [host.user ? `${host.user}@` : '', host.hostname ?? host.alias, host.port ? `:${host.port}` : ''].join('');
  return (
    <li className="ssh-host" data-testid="ssh-host-row" data-alias={host.alias}>
      <div className="ssh-host-head">
        <strong data-testid="ssh-host-alias">{host.alias}</strong> <span className="muted">{target}</span>
        {host.identityFile && <span className="muted small"> · {t('ssh.identity', { path: host.identityFile })}</span>}
      </div>
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="ssh-test" disabled={testing} onClick={runTest}>
          {testing ? t('ssh.testing') : t('ssh.test')}
        </button>
        <label className="switch-row">
          <input
            type="checkbox"
            data-testid="ssh-watch"
            checked={watched}
            disabled={watchBusy}
            onChange={(e) => toggleWatch(e.currentTarget.checked)}
          />
          {t('ssh.watch')}
        </label>
      </div>
      {watchError && <p className="error small" data-testid="ssh-watch-error">{watchError}</p>}
      {failure && <p className="error small">{failure}</p>}
      {result && <TestResult result={result} alias={host.alias} target={target} />}
    </li>
  );
}

// What stopped the test, for the failures a user fixes on this side, with where to look
const REASONS: Partial<Record<string, MessageKey>> = {
  connect: 'ssh.reason.connect',
  timeout: 'ssh.reason.timeout',
  auth: 'ssh.reason.auth',
};

function TestResult({ result, alias, target }: { result: SshTestAnswer; alias: string; target: string }) {
  const t = useT();
  const reason = result.ok ? undefined : REASONS[result.errorCode ?? ''];
  const word = (v: string) => (v === 'ok' ? t('ssh.result.ok') : v === 'missing' ? t('ssh.result.missing') : t('ssh.result.unknown'));
  return (
    <div className="ssh-test-result" data-testid="ssh-test-result" data-ok={String(result.ok)} data-code={result.errorCode ?? ''}>
      <p data-testid="ssh-test-summary">
        {result.ok ? t('ssh.result.connected') : t('ssh.result.failed')}
        {result.latencyMs !== undefined && (
          <span data-testid="ssh-test-latency"> · {t('ssh.result.latency', { ms: String(result.latencyMs) })}</span>
        )}
      </p>
      {reason && (
        <p className="small" data-testid="ssh-test-reason">
          {t(reason, { alias, target })}
        </p>
      )}
      {result.error &&
        (result.errorCode === 'host_key' ? (
          <pre className="error small ssh-error-text" data-testid="ssh-test-error" style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
            {result.error}
          </pre>
        ) : (
          <p className="error small" data-testid="ssh-test-error">
            {result.error}
          </p>
        ))}
      {result.errorCode === 'host_key' && <HostKeyHelp result={result} />}
      {result.sshOk && (
        <dl className="settings-facts">
          <dt>{t('ssh.result.cli')}</dt>
          <dd data-testid="ssh-test-cli">
            {word(result.cli)}
            {result.cliVersion ? ` (${result.cliVersion})` : ''}
            {result.cliPath ? ` · ${result.cliPath}` : ''}
          </dd>
          <dt>{t('ssh.result.auth')}</dt>
          <dd data-testid="ssh-test-auth">{word(result.auth)}</dd>
        </dl>
      )}
      {result.sshOk && (result.cli !== 'ok' || result.auth !== 'ok') && (
        <div className="ssh-setup" data-testid="ssh-setup">
          <p className="muted small">{t('ssh.setup.intro')}</p>
          {result.cli !== 'ok' && <CopyLine label={t('ssh.setup.install')} text={result.installRemoteCmd} />}
          {result.auth !== 'ok' && <CopyLine label={t('ssh.setup.login')} text={result.loginRemoteCmd} />}
        </div>
      )}
    </div>
  );
}

/** What to do about a host key: accept one not known yet, or look into a changed one. */
function HostKeyHelp({ result }: { result: SshTestAnswer }) {
  const t = useT();
  if (result.hostKeyChanged || !result.acceptKeyCmd)
    return (
      <p className="small" data-testid="ssh-host-key-help" data-changed="true">
        {t('ssh.hostKey.changed')}
      </p>
    );
  return (
    <div className="ssh-setup" data-testid="ssh-host-key-help" data-changed="false">
      <p className="small">{t('ssh.hostKey.unknown')}</p>
      <CopyLine label={t('ssh.hostKey.accept')} text={result.acceptKeyCmd} testId="ssh-accept-key-cmd" />
    </div>
  );
}

function CopyLine({ label, text, testId }: { label: string; text: string; testId?: string }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  return (
    <div className="ssh-copy-line" data-testid={testId}>
      <span className="small">{label}</span> <code data-testid={testId ? `${testId}-text` : undefined}>{text}</code>{' '}
      <button
        type="button"
        className="secondary small"
        onClick={() =>
          void navigator.clipboard?.writeText(text).then(
            () => setCopied(true),
            () => setCopied(false),
          )
        }
      >
        {copied ? t('ssh.copied') : t('ssh.copy')}
      </button>
    </div>
  );
}
