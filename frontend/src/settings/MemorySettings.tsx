import { useState } from 'react';
import { readOnlyReason, wholeNumber, type AgentMemoryEmbedView } from './agentOptions';
import { useOptionView } from './useOptionView';

/** The memory feature's embedding model and search size. */
export function MemorySettings() {
  const { view, error, busy, update } = useOptionView<AgentMemoryEmbedView>('memory_embed_config_get', 'memory_embed_config_set');
  return (
    <div className="memory-settings" data-testid="memory-settings">
      <h4>Memory search</h4>
      {view && <p className="muted">Search mode: {view.cliSearchMode}</p>}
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
  const [model, setModel] = useState(view.embeddingModel ?? '');
  const [maxResults, setMaxResults] = useState(view.searchMaxResults === null ? '' : String(view.searchMaxResults));
  const [problem, setProblem] = useState<string | null>(null);
  const save = () => {
    const max = wholeNumber(maxResults);
    if (max === null) return setProblem('The number of search results must be a whole number.');
    setProblem(null);
    void onSave({ embeddingModel: model, searchMaxResults: max });
  };
  return (
    <>
      {problem && <p className="error" role="alert">{problem}</p>}
      <label style={{ display: 'block', margin: '8px 0' }}>
        Embedding model (empty: keyword search only){' '}
        <input value={model} disabled={disabled} onChange={(e) => setModel(e.currentTarget.value)} />
      </label>
      <label style={{ display: 'block', margin: '8px 0' }}>
        Search results (1 to 100){' '}
        <input value={maxResults} disabled={disabled} onChange={(e) => setMaxResults(e.currentTarget.value)} />
      </label>
      <button type="button" disabled={disabled} onClick={save}>
        Save memory search
      </button>
    </>
  );
}
