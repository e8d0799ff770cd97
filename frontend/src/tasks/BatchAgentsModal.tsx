import { useRef, useState } from 'react';
import type { Project } from '../api/session';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { ModalFrame } from './ModalFrame';
import type { BatchRunResult } from '../host/contract';
import { batchProgress, batchTimeoutMs, type BatchItem } from './taskModel';
import { batchAgentsHeadless } from '../api/agentOptions';

const REASONS = ['cli_missing', 'timeout', 'spawn_failed', 'empty'];

function projectLabel(projects: readonly Project[], path: string): string {
  const p = projects.find((x) => x.path === path);
  return String(p?.name ?? path);
}

/** One prompt run headless in several projects, one after the other, with the progress and each answer. */
export default function BatchAgentsModal({ projects, onClose }: { projects: readonly Project[]; onClose(): void }) {
  const t = useT();
  const trusted = projects.filter((p) => p.trusted === true && typeof p.path === 'string' && p.path);
  const [chosen, setChosen] = useState<string[]>([]);
  const [prompt, setPrompt] = useState('');
  const [seconds, setSeconds] = useState('120');
  const [items, setItems] = useState<BatchItem[]>([]);
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const stopRef = useRef(false);
  const [confirmElement, ask] = useConfirm();
  // closing while a batch runs stops it: the project under way finishes, the others are not started
  const close = () => {
    if (!running) return onClose();
    void ask({ body: t('tasks.batch.closeRunning'), button: t('tasks.batch.stopAndClose') }).then((ok) => {
      if (!ok) return;
      stopRef.current = true;
      onClose();
    });
  };

  const reasonText = (r: BatchRunResult) =>
    r.reason && REASONS.includes(r.reason) ? t(`tasks.batch.reason.${r.reason}` as MessageKey) : t('tasks.batch.reason.other', { reason: r.reason ?? '' });

  const run = async () => {
    if (chosen.length === 0 || !prompt.trim()) {
      setNotice(t('tasks.batch.needInput'));
      return;
    }
    setNotice(null);
    stopRef.current = false;
    setRunning(true);
    const list: BatchItem[] = chosen.map((projectPath) => ({ projectPath, status: 'queued' }));
    const put = (i: number, item: BatchItem) => {
      list[i] = item;
      setItems([...list]);
    };
    setItems([...list]);
    const timeoutMs = batchTimeoutMs(seconds);
    for (const [i, { projectPath }] of chosen.map((projectPath) => ({ projectPath })).entries()) {
      if (stopRef.current) {
        put(i, { projectPath, status: 'skipped' });
        continue;
      }
      put(i, { projectPath, status: 'running' });
      try {
        const result = await batchAgentsHeadless({ projectPath, prompt, timeoutMs });
        put(i, { projectPath, status: 'done', result });
      } catch (e: unknown) {
        put(i, { projectPath, status: 'failed', error: errorText(e) });
      }
    }
    setRunning(false);
  };

  const progress = batchProgress(items);
  return (
    <ModalFrame title={t('tasks.batch.title')} testId="batch-agents" onClose={close}>
      {confirmElement}
      <p className="muted">{t('tasks.batch.intro')}</p>
      <fieldset disabled={running} className="batch-form">
        <legend>{t('tasks.batch.projects')}</legend>
        {trusted.length === 0 && <p className="muted">{t('tasks.batch.noProjects')}</p>}
        {trusted.map((p) => (
          <label key={p.id} style={{ display: 'block' }}>
            <input
              type="checkbox"
              data-testid="batch-project"
              value={String(p.path)}
              checked={chosen.includes(String(p.path))}
              onChange={(e) => {
                const path = String(p.path);
                const on = e.currentTarget.checked;
                setChosen((c) => (on ? [...c.filter((x) => x !== path), path] : c.filter((x) => x !== path)));
              }}
            />{' '}
            {String(p.name ?? p.path)} <span className="muted small">{String(p.path)}</span>
          </label>
        ))}
      </fieldset>
      <label>
        {t('tasks.batch.prompt')}
        <textarea data-testid="batch-agents-prompt" rows={3} style={{ width: '100%', boxSizing: 'border-box' }} disabled={running} value={prompt} onChange={(e) => setPrompt(e.currentTarget.value)} />
      </label>
      <label>
        {t('tasks.batch.timeout')} <input data-testid="batch-agents-timeout" disabled={running} value={seconds} onChange={(e) => setSeconds(e.currentTarget.value)} />
      </label>
      <div className="prompt-actions">
        {!running ? (
          <button type="button" className="primary" data-testid="batch-agents-run" onClick={() => void run()}>
            {t('tasks.batch.run', { count: chosen.length })}
          </button>
        ) : (
          <button type="button" className="secondary" data-testid="batch-agents-stop" onClick={() => (stopRef.current = true)}>
            {t('tasks.batch.stop')}
          </button>
        )}
      </div>
      {notice && <p className="error" role="alert">{notice}</p>}
      {items.length > 0 && (
        <>
          <div className="task-progress" role="progressbar" aria-valuemin={0} aria-valuemax={progress.total} aria-valuenow={progress.finished}>
            <span style={{ width: `${Math.round((progress.finished / progress.total) * 100)}%` }} />
          </div>
          <p role="status" data-testid="batch-agents-progress" data-finished={progress.finished} data-total={progress.total}>
            {t('tasks.batch.progress', { finished: progress.finished, total: progress.total, succeeded: progress.succeeded, failed: progress.failed })}
            {progress.running && ` · ${t('tasks.batch.running', { project: projectLabel(projects, progress.running) })}`}
          </p>
          <ul className="batch-list">
            {items.map((i) => (
              <li key={i.projectPath} data-testid="batch-agents-item" data-status={i.status} data-ok={i.status === 'done' ? String(i.result.ok) : undefined}>
                <strong>{projectLabel(projects, i.projectPath)}</strong>{' '}
                <span className={i.status === 'failed' || (i.status === 'done' && !i.result.ok) ? 'error' : 'muted'}>
                  {i.status === 'done'
                    ? i.result.ok
                      ? t('tasks.batch.status.done', { seconds: (i.result.durationMs / 1000).toFixed(1) })
                      : reasonText(i.result)
                    : i.status === 'failed'
                      ? t('tasks.batch.status.failed', { error: i.error })
                      : t(`tasks.batch.status.${i.status}`)}
                </span>
                {i.status === 'done' && i.result.text && <pre>{i.result.text}</pre>}
              </li>
            ))}
          </ul>
        </>
      )}
    </ModalFrame>
  );
}
