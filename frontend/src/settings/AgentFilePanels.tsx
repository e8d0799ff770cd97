import { useState } from 'react';
import type { AgentConfigText } from '../host/contract';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useOptionView } from './useOptionView';
import { agentConfigTomlRead, codebaseIndexingGet, codebaseIndexingSet } from '../api/agentOptions';

/** The agent's codebase indexing, on or off in the agent home's config.toml. */
export function CodebaseIndexingSwitch() {
  const t = useT();
  const { view, error, busy, update } = useOptionView(codebaseIndexingGet, codebaseIndexingSet);
  return (
    <div className="settings-row" data-testid="codebase-indexing">
      <label>
        <input
          type="checkbox"
          data-testid="codebase-indexing-toggle"
          checked={view?.enabled === true}
          disabled={!view || busy || view.writable === false}
          onChange={(e) => void update({ enabled: e.currentTarget.checked })}
        />{' '}
        {t('agentFiles.indexing')}
        {view?.kind === 'unset' && <span className="muted"> {t('agentFiles.indexingUnset')}</span>}
      </label>
      {error && <p className="form-error">{error}</p>}
    </div>
  );
}

/** The agent home's config.toml as it is on disk, secrets hidden. */
export function ConfigTomlViewer() {
  const t = useT();
  const [file, setFile] = useState<AgentConfigText | null>(null);
  const [error, setError] = useState<string | null>(null);
  const read = () =>
    agentConfigTomlRead().then(
      (f) => {
        setFile(f);
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  return (
    <div className="config-toml" data-testid="config-toml">
      <button type="button" className="secondary" data-testid="config-toml-read" onClick={() => void read()}>
        {file ? t('agentFiles.reread') : t('agentFiles.show')}
      </button>
      {error && <p className="form-error">{error}</p>}
      {file && (
        <>
          <p className="muted small">
            <code>{file.path}</code>
            {!file.exists && ` — ${t('agentFiles.missing')}`}
            {file.truncated && ` — ${t('agentFiles.truncated')}`}
          </p>
          {file.exists && <pre data-testid="config-toml-text">{file.text}</pre>}
        </>
      )}
    </div>
  );
}
