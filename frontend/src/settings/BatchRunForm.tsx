import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useState } from 'react';
import type { BatchRunResult } from '../host/contract';
import { reasonText, secondsText, OUTPUT_BLOCK } from './memoryWorkflows';
import { ProjectPicker } from '../ui/ProjectPicker';
import { batchAgentsHeadless } from '../api/agentOptions';

/** One prompt run by the agent in a trusted project without a chat session. */
export function BatchRunForm() {
  const t = useT();
  const [project, setProject] = useState('');
  const [prompt, setPrompt] = useState('');
  const [seconds, setSeconds] = useState('120');
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<BatchRunResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setRunning(true);
    setError(null);
    setResult(null);
    const s = Number(seconds.trim());
    const limit = Number.isFinite(s) && s > 0 ? { timeoutMs: Math.round(s * 1000) } : {};
    try {
      setResult(await batchAgentsHeadless({ projectPath: project, prompt, ...limit }));
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <form
      className="batch-run"
      data-testid="batch-run-form"
      onSubmit={(e) => {
        e.preventDefault();
        void run();
      }}
    >
      <h4>{t('batch.title')}</h4>
      <p className="muted">{t('batch.intro')}</p>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('workflows.project')} <ProjectPicker value={project} onChange={setProject} none={t('batch.chooseProject')} testId="batch-project" trustedOnly />
      </label>
      <textarea data-testid="batch-prompt" rows={3} style={{ width: '100%' }} value={prompt} onChange={(e) => setPrompt(e.currentTarget.value)} />
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('batch.limit')} <input value={seconds} onChange={(e) => setSeconds(e.currentTarget.value)} />
      </label>
      <button type="submit" disabled={running} data-testid="batch-run">
        {running ? t('workflows.running') : t('workflows.run')}
      </button>
      {error && <p className="error" role="alert">{error}</p>}
      {result && (
        <div data-testid="batch-result" data-reason={result.reason ?? 'ok'}>
          <p className={result.ok ? 'muted' : 'error'}>
            {reasonText(t, result.reason)} ({secondsText(result.durationMs)})
          </p>
          {result.text && <pre style={OUTPUT_BLOCK} data-testid="batch-text">{result.text}</pre>}
        </div>
      )}
    </form>
  );
}
