import { useState } from 'react';
import { errorText } from '../host/errors';
import type { MessageKey } from '../i18n/en';
import { useT } from '../i18n/react';
import { ResultLine } from './ResultLine';
import { OFFICIAL_TOOLS, officialToolCall, type OfficialToolForm } from './model';
import { runHostCall } from '../api/call';
import { modelsAuxHeadless, modelsAuxWebSearch } from '../api/models';

type Answer = { ok: boolean; text: string } | null;

/** A run's answer, or why it failed, below its form. */
function AnswerBox({ answer, testId }: { answer: Answer; testId: string }) {
  return answer ? <ResultLine ok={answer.ok} text={answer.text} testId={testId} pre /> : null;
}

function useRun(): [Answer, boolean, (work: () => Promise<unknown>) => Promise<void>] {
  const [answer, setAnswer] = useState<Answer>(null);
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setAnswer(null);
    try {
      const out = await work();
      setAnswer({ ok: true, text: typeof out === 'string' ? out : JSON.stringify(out, null, 2) });
    } catch (e) {
      setAnswer({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return [answer, busy, run];
}

/** Runtime › Tools: try the web search slot, or any model with a prompt, in a one-off agent run. */
export function AuxTryRuns({ models }: { models: { id: string; label: string }[] }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [modelId, setModelId] = useState('');
  const [prompt, setPrompt] = useState('');
  const [answer, busy, run] = useRun();
  const chosen = modelId || models[0]?.id || '';
  return (
    <section data-testid="aux-try">
      <h3>{t('controls.auxTryTitle')}</h3>
      <p className="muted">{t('controls.auxTryIntro')}</p>
      <div className="form-actions">
        <input className="form-field controls-wide" aria-label={t('controls.auxQuery')} placeholder={t('controls.auxQuery')} data-testid="aux-web-query" value={query} onChange={(e) => setQuery(e.target.value)} />
        <button type="button" className="secondary" data-testid="aux-web-run" disabled={busy || !query.trim()} onClick={() => void run(() => modelsAuxWebSearch({ query: query.trim() }))}>
          {t('controls.auxWebRun')}
        </button>
      </div>
      <div className="form-actions">
        <select className="form-field" aria-label={t('controls.auxModel')} data-testid="aux-headless-model" value={chosen} onChange={(e) => setModelId(e.target.value)}>
          {models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label}
            </option>
          ))}
        </select>
        <input className="form-field controls-wide" aria-label={t('controls.auxPrompt')} placeholder={t('controls.auxPrompt')} data-testid="aux-headless-prompt" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        <button
          type="button"
          className="secondary"
          data-testid="aux-headless-run"
          disabled={busy || !prompt.trim() || !chosen}
          onClick={() => void run(() => modelsAuxHeadless({ modelId: chosen, prompt: prompt.trim(), maxTurns: null }))}
        >
          {t('controls.auxHeadlessRun')}
        </button>
      </div>
      {busy && <p className="muted" role="status">{t('controls.running')}</p>}
      <AnswerBox answer={answer} testId="aux-try-answer" />
    </section>
  );
}

/** Runtime › Tools › official agent: run one of its built-in tools by hand, to see that it answers. */
export function OfficialToolsTester() {
  const t = useT();
  const [form, setForm] = useState<OfficialToolForm>({ tool: 'web_search', input: '', extra: '', argsJson: '' });
  const [problem, setProblem] = useState<string | null>(null);
  const [answer, busy, run] = useRun();
  const set = (patch: Partial<OfficialToolForm>) => setForm((f) => ({ ...f, ...patch }));
  const submit = () => {
    const call = officialToolCall(form);
    if (!Array.isArray(call)) return setProblem(t(`controls.official.${call.problem}` as MessageKey));
    setProblem(null);
    void run(() => runHostCall(call));
  };
  const extraLabel = form.tool === 'other' ? 'toolName' : form.tool === 'vision_describe' ? 'question' : form.tool === 'agora_thread_fetch' || form.tool === 'web_search' ? null : 'count';
  return (
    <section data-testid="official-tools">
      <h4>{t('controls.officialTitle')}</h4>
      <div className="form-actions">
        <select className="form-field" aria-label={t('controls.officialTool')} data-testid="official-tool" value={form.tool} onChange={(e) => set({ tool: e.target.value as OfficialToolForm['tool'] })}>
          {OFFICIAL_TOOLS.map((tool) => (
            <option key={tool} value={tool}>
              {t(`controls.officialTool.${tool}` as MessageKey)}
            </option>
          ))}
        </select>
        {extraLabel && (
          <input
            className="form-field"
            aria-label={t(`controls.official.${extraLabel}` as MessageKey)}
            placeholder={t(`controls.official.${extraLabel}` as MessageKey)}
            data-testid="official-tool-extra"
            value={form.extra}
            onChange={(e) => set({ extra: e.target.value })}
          />
        )}
      </div>
      {form.tool === 'other' ? (
        <textarea className="form-field controls-wide" rows={3} aria-label={t('controls.official.args')} placeholder='{"prompt": "…"}' data-testid="official-tool-args" value={form.argsJson} onChange={(e) => set({ argsJson: e.target.value })} />
      ) : (
        <textarea
          className="form-field controls-wide"
          rows={form.tool === 'vision_describe' ? 3 : 1}
          aria-label={t(form.tool === 'vision_describe' ? 'controls.official.paths' : 'controls.official.input')}
          placeholder={t(form.tool === 'vision_describe' ? 'controls.official.paths' : 'controls.official.input')}
          data-testid="official-tool-input"
          value={form.input}
          onChange={(e) => set({ input: e.target.value })}
        />
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="official-tool-run" disabled={busy} onClick={submit}>
          {busy ? t('controls.running') : t('controls.officialRun')}
        </button>
      </div>
      {problem && (
        <p className="form-error" role="alert" data-testid="official-tool-problem">
          {problem}
        </p>
      )}
      <AnswerBox answer={answer} testId="official-tool-answer" />
    </section>
  );
}
