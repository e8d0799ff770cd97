import { useT } from '../i18n/react';
import { useState } from 'react';
import type { AgentMemoryEmbedView } from '../host/contract';
import { readOnlyReason, wholeNumber } from '../ui/agentOptions';
import { useOptionView } from './useOptionView';
import { memoryEmbedConfigGet, memoryEmbedConfigSet } from '../api/agentOptions';

/** The memory feature's embedding model and search size. */
export function MemorySettings() {
  const t = useT();
  const { view, error, busy, update } = useOptionView(memoryEmbedConfigGet, memoryEmbedConfigSet);
  return (
    <div className="memory-settings" data-testid="memory-settings">
      <h4>{t('memory.searchTitle')}</h4>
      {view && <p className="muted">{t('memory.searchMode', { mode: t(view.cliSearchMode === 'hybrid' ? 'memory.mode.hybrid' : 'memory.mode.keyword') })}</p>}
      {error && <p className="error" role="alert">{error}</p>}
      {view && (
        <MemoryForm
          key={`${view.embeddingModel ?? ''}|${view.searchMaxResults ?? ''}`}
          view={view}
          disabled={busy || readOnlyReason(view) !== null}
          onSave={update}
        />
      )}
    </div>
  );
}

function MemoryForm({ view, disabled, onSave }: { view: AgentMemoryEmbedView; disabled: boolean; onSave: (patch: Record<string, unknown>) => Promise<unknown> }) {
  const t = useT();
  const [model, setModel] = useState(view.embeddingModel ?? '');
  const [maxResults, setMaxResults] = useState(view.searchMaxResults === null ? '' : String(view.searchMaxResults));
  const [problem, setProblem] = useState<string | null>(null);
  const save = () => {
    const max = wholeNumber(maxResults);
    if (max === null) return setProblem(t('memory.maxWhole'));
    setProblem(null);
    void onSave({ embeddingModel: model, searchMaxResults: max });
  };
  return (
    <>
      {problem && <p className="error" role="alert">{problem}</p>}
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('memory.embedModel')}{' '}
        <input value={model} disabled={disabled} onChange={(e) => setModel(e.currentTarget.value)} />
      </label>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('memory.maxResults')}{' '}
        <input value={maxResults} disabled={disabled} onChange={(e) => setMaxResults(e.currentTarget.value)} />
      </label>
      <button type="button" disabled={disabled} onClick={save}>
        {t('memory.saveSearch')}
      </button>
    </>
  );
}
