import { useState } from 'react';
import type { CodebaseSearchResult } from '../host/contract';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { softFailKey } from './model';
import { projectCodebaseSearch } from '../api/projects';

/** Above the file tree: find files of the project by name, or by what they hold, and open one. */
export function ProjectSearch({ projectPath, onOpen }: { projectPath: string; onOpen(relative: string): void }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [contents, setContents] = useState(false);
  const [answer, setAnswer] = useState<CodebaseSearchResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const search = async () => {
    if (!query.trim()) return setAnswer(null);
    setBusy(true);
    setError(null);
    try {
      setAnswer(await projectCodebaseSearch({ projectPath, query: query.trim(), mode: contents ? 'content' : 'name', limit: 50 }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const hits = answer?.hits ?? [];
  return (
    <div className="side-search" data-testid="project-search">
      <form
        className="form-actions"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input
          className="form-field"
          type="search"
          aria-label={t('controls.searchFiles')}
          placeholder={t('controls.searchFiles')}
          data-testid="project-search-input"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <label className="small">
          <input type="checkbox" data-testid="project-search-contents" checked={contents} onChange={(e) => setContents(e.target.checked)} /> {t('controls.searchContents')}
        </label>
      </form>
      {busy && <p className="side-muted">{t('controls.running')}</p>}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {answer?.softFail && <p className="side-muted" data-testid="project-search-soft">{t(softFailKey(answer.softFail))}</p>}
      {answer && !answer.softFail && hits.length === 0 && <p className="side-muted" data-testid="project-search-none">{t('controls.searchNone')}</p>}
      {hits.length > 0 && (
        <ul className="side-tree" data-testid="project-search-hits">
          {hits.map((h) => (
            <li key={`${h.relativePath}:${h.line ?? ''}`}>
              <button type="button" className="link-button" data-testid="project-search-hit" title={h.relativePath} onClick={() => onOpen(h.relativePath)}>
                {h.relativePath}
                {h.line ? `:${h.line}` : ''}
              </button>
              {h.snippet && <div className="side-muted small">{h.snippet}</div>}
            </li>
          ))}
          {answer?.truncated && <li className="side-muted">{t('controls.searchMore')}</li>}
        </ul>
      )}
    </div>
  );
}
