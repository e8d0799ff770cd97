import { useEffect, useRef, useState } from 'react';
import { invoke } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useDialog } from './overlay';

export interface SearchHit {
  id: string;
  title?: string | null;
  projectId?: string | null;
  snippet?: string | null;
  matchCount?: number;
  archived?: boolean;
}

/** Search over every chat's messages (Ctrl+K); choosing a hit opens its chat. */
export function SearchDialog({ onOpen, onClose }: { onOpen(id: string): void; onClose(): void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);

  useEffect(() => {
    const q = query.trim();
    seq.current += 1;
    const mine = seq.current;
    if (!q) return;
    // one search per pause in typing
    const timer = window.setTimeout(() => {
      invoke<SearchHit[]>('sessions_search', { query: q, limit: 50 }).then(
        (rows) => {
          if (mine !== seq.current) return;
          setHits(Array.isArray(rows) ? rows : []);
          setError(null);
        },
        (e: unknown) => mine === seq.current && setError(errorText(e)),
      );
    }, 150);
    return () => window.clearTimeout(timer);
  }, [query]);

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal search-dialog"
        role="dialog"
        aria-label={t('search.title')}
        data-testid="search-dialog"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <input
          className="form-field"
          autoFocus
          data-testid="search-input"
          placeholder={t('search.placeholder')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {error && <p className="form-error">{error}</p>}
        {query.trim() && hits && hits.length === 0 && <p className="muted">{t('search.none')}</p>}
        {query.trim() && hits && hits.length > 0 && (
          <ul className="search-hits">
            {hits.map((h) => (
              <li key={h.id}>
                <button type="button" className="link-button" data-testid="search-hit" onClick={() => onOpen(h.id)}>
                  <strong>{h.title || t('search.untitled')}</strong>
                  {h.archived && <span className="muted"> · {t('search.archived')}</span>}
                  {h.snippet && <span className="muted search-snippet">{h.snippet}</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
