import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useState } from 'react';
import { useConfirm } from '../ui/Confirm';
import type { MemorySearchResult } from '../host/contract';
import { formatBytes, isIndexEntry, kindText, OUTPUT_BLOCK } from './memoryWorkflows';
import { ProjectPicker } from '../ui/ProjectPicker';
import { useLoaded } from '../ui/useLoaded';
import { memoryClear, memoryDeleteFile, memoryList, memorySearch } from '../api/agentOptions';

/** The agent's memory files: listed for a workspace, searched, deleted one by one, or cleared by the agent CLI. */
export function MemoryFilesSection() {
  const t = useT();
  const [cwd, setCwd] = useState('');
  const { data: listing, error: loadError, reload } = useLoaded(memoryList, cwd ? { cwd } : {});
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // A deletion or a clear makes earlier search hits stale.
  const [generation, setGeneration] = useState(0);
  const [confirmElement, confirm] = useConfirm();

  // Runs a change of the store; what it answers becomes the notice, and the listing is read again.
  const change = async (work: () => Promise<string>) => {
    setBusy(true);
    setNotice(null);
    setError(null);
    try {
      setNotice(await work());
      reload();
      setGeneration((g) => g + 1);
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (path: string, name: string) => {
    if (!(await confirm({ title: t('memory.deleteTitle'), body: t('memory.deleteAsk', { name }), button: t('memory.delete') }))) return;
    await change(async () => {
      await memoryDeleteFile({ path });
      return t('memory.deleted', { name });
    });
  };

  const clear = async (scope: 'workspace' | 'global' | 'all') => {
    if (!(await confirm({ title: t('memory.clearTitle'), body: t(`memory.clearAsk.${scope}`), button: t('memory.clear') }))) return;
    await change(async () => {
      const out = await memoryClear(cwd ? { scope, cwd } : { scope });
      return out.stdout || t('memory.cleared');
    });
  };

  return (
    <section className="memory-files" data-testid="memory-files-section">
      <h4>{t('memory.title')}</h4>
      <p className="muted">{t('memory.intro')}</p>
      <label style={{ display: 'block', margin: '8px 0' }}>
        {t('memory.workspace')}{' '}
        <ProjectPicker value={cwd} onChange={setCwd} none={t('memory.allWorkspaces')} testId="memory-cwd" />
      </label>
      {confirmElement}
      {(error ?? loadError) && <p className="error" role="alert" data-testid="memory-files-error">{error ?? loadError}</p>}
      {notice && <p className="muted" role="status" data-testid="memory-files-notice">{notice}</p>}
      {listing && !listing.memoryRootExists && (
        <p className="muted" data-testid="memory-files-none">{t('memory.noneYet', { path: listing.memoryRoot })}</p>
      )}
      {listing && listing.memoryRootExists && listing.entries.length === 0 && <p className="muted">{t('memory.noneHere')}</p>}
      {listing && listing.entries.length > 0 && (
        <ul className="memory-list" data-testid="memory-files-list">
          {listing.entries.map((e) => (
            <li key={e.path} data-testid="memory-file" data-path={e.relativePath}>
              <code>{e.relativePath}</code> <span className="muted">({kindText(t, e.kind)}, {formatBytes(e.size)})</span>{' '}
              <button type="button" disabled={busy} data-testid="memory-file-delete" onClick={() => void remove(e.path, e.relativePath)}>
                {t('memory.delete')}
              </button>
              {!isIndexEntry(e) && e.preview !== '' && <pre className="memory-preview" style={OUTPUT_BLOCK}>{e.preview}</pre>}
            </li>
          ))}
        </ul>
      )}
      <MemorySearch key={`${cwd}|${generation}`} cwd={cwd} />
      <div style={{ margin: '8px 0' }}>
        <button type="button" disabled={busy || cwd === ''} data-testid="memory-clear-workspace" onClick={() => void clear('workspace')}>
          {t('memory.clearWorkspace')}
        </button>{' '}
        <button type="button" disabled={busy} data-testid="memory-clear-global" onClick={() => void clear('global')}>
          {t('memory.clearGlobal')}
        </button>
      </div>
    </section>
  );
}

function MemorySearch({ cwd }: { cwd: string }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [result, setResult] = useState<MemorySearchResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const search = async () => {
    setError(null);
    try {
      setResult(await memorySearch(cwd ? { query, cwd } : { query }));
    } catch (e: unknown) {
      setError(errorText(e));
    }
  };
  return (
    <div className="memory-search">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input data-testid="memory-search-input" placeholder={t('memory.searchPlaceholder')} value={query} onChange={(e) => setQuery(e.currentTarget.value)} />{' '}
        <button type="submit" data-testid="memory-search-run">
          {t('memory.search')}
        </button>
      </form>
      {error && <p className="error" role="alert">{error}</p>}
      {result && (
        <div data-testid="memory-search-results">
          {result.searchKind === 'hybrid_unavailable' && (
            <p className="muted">{t('memory.keywordOnly')}</p>
          )}
          {result.hits.length === 0 && result.query !== '' && <p className="muted">{t('memory.nothing')}</p>}
          <ul>
            {result.hits.map((h) => (
              <li key={h.path} data-testid="memory-search-hit">
                <code>{h.relativePath}</code>
                {h.snippet && <div className="snippet">{h.snippet}</div>}
              </li>
            ))}
          </ul>
          {result.truncated && <p className="muted">{t('memory.firstMatches', { n: result.limit })}</p>}
        </div>
      )}
    </div>
  );
}
