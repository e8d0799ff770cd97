import { errorText } from '../host/errors';
import { useState } from 'react';
import { useT } from '../i18n/react';
import { ProjectPicker } from '../ui/ProjectPicker';
import { useLoaded } from '../ui/useLoaded';
import type { HookEntry, HookRunResult } from '../host/contract';
import { stdinProblem, timeoutFromText } from './hooksModel';
import { pathOpen } from '../api/files';
import { hooksEnsureDir, hooksList, hooksOpenDir, hooksReveal, hooksTryRun } from '../api/hooks';

/** Settings › Extensions › Hooks. */
export function HooksSection() {
  const t = useT();
  const [projectPath, setProjectPath] = useState('');
  const { data, error: loadError, reload } = useLoaded(hooksList, projectPath ? { projectPath } : {});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [trying, setTrying] = useState<HookEntry | null>(null);

  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      reload();
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const folderArgs = (scope: 'user' | 'project') => (scope === 'project' ? { scope, projectPath } : { scope });

  const folder = (scope: 'user' | 'project', path: string | undefined, exists: boolean | undefined) => (
    <div className="hooks-folder" data-testid={`hooks-folder-${scope}`}>
      <strong>{scope === 'user' ? t('agenthooks.folder.user') : t('agenthooks.folder.project')}</strong> <code>{path ?? ''}</code>{' '}
      <span className="muted" data-testid={`hooks-folder-${scope}-state`}>
        {exists ? t('agenthooks.folder.exists') : t('agenthooks.folder.missing')}
      </span>{' '}
      {!exists && (
        <button type="button" disabled={busy} data-testid={`hooks-create-${scope}`} onClick={() => void act(() => hooksEnsureDir(folderArgs(scope)))}>
          {t('agenthooks.folder.create')}
        </button>
      )}
      {exists && (
        <button type="button" disabled={busy} data-testid={`hooks-open-${scope}`} onClick={() => void act(() => hooksOpenDir(folderArgs(scope)))}>
          {t('agenthooks.folder.open')}
        </button>
      )}
    </div>
  );

  const hooks = data?.hooks ?? [];
  return (
    <section className="hooks-section" data-testid="hooks-section">
      <h4>{t('agenthooks.title')}</h4>
      <p className="muted">{t('agenthooks.intro')}</p>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('agenthooks.project')}{' '}
        <ProjectPicker value={projectPath} onChange={setProjectPath} none={t('agenthooks.project.none')} testId="hooks-project" trustedOnly />
      </label>
      {(error ?? loadError) && (
        <p className="error" role="alert" data-testid="hooks-error">
          {error ?? loadError}
        </p>
      )}
      {!data && !loadError && <p className="muted">{t('agenthooks.loading')}</p>}
      {data && (
        <>
          {folder('user', data.userDir, data.userDirExists)}
          {data.projectDir !== undefined && folder('project', data.projectDir, data.projectDirExists)}
          {data.docsPath && (
            <p className="muted" data-testid="hooks-docs">
              {t('agenthooks.docs')} <code>{data.docsPath}</code>{' '}
              <button type="button" onClick={() => void act(() => pathOpen({ path: data.docsPath ?? '' }))}>
                {t('agenthooks.docs.open')}
              </button>
            </p>
          )}
          {hooks.length === 0 && <p className="muted">{t('agenthooks.empty')}</p>}
          {hooks.length > 0 && (
            <table className="hooks-table" data-testid="hooks-list">
              <thead>
                <tr>
                  <th>{t('agenthooks.col.name')}</th>
                  <th>{t('agenthooks.col.scope')}</th>
                  <th>{t('agenthooks.col.size')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {hooks.map((h) => (
                  <tr key={h.path} data-testid="hook-row" data-name={h.name}>
                    <td>
                      <code>{h.name}</code>
                      {h.kind === 'dir' ? '/' : ''}
                    </td>
                    <td>{h.scope === 'user' ? t('agenthooks.folder.user') : t('agenthooks.folder.project')}</td>
                    <td>{h.kind === 'dir' ? '' : h.size}</td>
                    <td>
                      {h.kind === 'file' && (
                        <button type="button" data-testid="hook-try" onClick={() => setTrying(h)}>
                          {t('agenthooks.try')}
                        </button>
                      )}{' '}
                      <button type="button" data-testid="hook-reveal" disabled={busy} onClick={() => void act(() => hooksReveal({ path: h.path }))}>
                        {t('agenthooks.reveal')}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      {trying && <TryHook key={trying.path} hook={trying} projectPath={projectPath} onClose={() => setTrying(null)} />}
    </section>
  );
}

function TryHook({ hook, projectPath, onClose }: { hook: HookEntry; projectPath: string; onClose: () => void }) {
  const t = useT();
  const [stdin, setStdin] = useState('{\n  "event": "pre_tool_use"\n}');
  const [timeout, setTimeoutText] = useState('5');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<HookRunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const problem = stdinProblem(stdin);

  const run = async () => {
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const inProject = hook.scope === 'project' && projectPath ? { projectPath } : {};
      setResult(await hooksTryRun({ path: hook.path, stdinJson: stdin, timeoutSecs: timeoutFromText(timeout), ...inProject }));
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="hook-try" data-testid="hook-try-panel">
      <h5>{t('agenthooks.try.title', { name: hook.name })}</h5>
      <label style={{ display: 'block' }}>
        {t('agenthooks.try.stdin')}
        <textarea data-testid="hook-try-stdin" style={{ display: 'block' }} rows={5} cols={60} value={stdin} onChange={(e) => setStdin(e.currentTarget.value)} />
      </label>
      {problem && (
        <p className="error" data-testid="hook-try-stdin-problem">
          {t('agenthooks.try.badJson', { error: problem })}
        </p>
      )}
      <label>
        {t('agenthooks.try.timeout')}{' '}
        <input data-testid="hook-try-timeout" type="number" min={1} max={60} value={timeout} onChange={(e) => setTimeoutText(e.currentTarget.value)} />
      </label>{' '}
      <button type="button" data-testid="hook-try-run" disabled={running || problem !== null} onClick={() => void run()}>
        {running ? t('agenthooks.try.running') : t('agenthooks.try.run')}
      </button>{' '}
      <button type="button" onClick={onClose}>
        {t('agenthooks.try.close')}
      </button>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {result && <RunReport result={result} />}
    </div>
  );
}

function RunReport({ result }: { result: HookRunResult }) {
  const t = useT();
  const verdict = result.refused
    ? t('agenthooks.result.refused')
    : result.timedOut
      ? t('agenthooks.result.timedOut')
      : result.ok
        ? t('agenthooks.result.ok')
        : t('agenthooks.result.failed');
  return (
    <div className="hook-result" data-testid="hook-try-result" data-ok={String(result.ok)} data-timed-out={String(result.timedOut)}>
      <p>
        <strong data-testid="hook-try-verdict">{verdict}</strong>{' '}
        {result.exitCode !== undefined && <span data-testid="hook-try-exit">{t('agenthooks.result.exit', { code: result.exitCode })}</span>}{' '}
        <span data-testid="hook-try-duration">{t('agenthooks.result.duration', { ms: result.durationMs })}</span>
      </p>
      {(result.reason || result.message) && (
        <p className="muted" data-testid="hook-try-message">
          {result.message ?? ''} {result.reason ? `(${result.reason})` : ''}
        </p>
      )}
      <h6>{t('agenthooks.result.stdout')}</h6>
      <pre data-testid="hook-try-stdout">{result.stdout}</pre>
      <h6>{t('agenthooks.result.stderr')}</h6>
      <pre data-testid="hook-try-stderr">{result.stderr}</pre>
    </div>
  );
}
