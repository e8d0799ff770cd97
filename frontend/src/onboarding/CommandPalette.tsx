import { useEffect, useMemo, useRef, useState } from 'react';
import type { Project, SessionRow } from '../api/session';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
import { paletteEntries, paletteResults, type PaletteAction } from './palette';
import { sessionsSearch } from '../api/session';
import { useDialog } from '../ui/overlay';
import './onboarding.css';

interface MessageHit {
  id: string;
  title?: string | null;
  snippet?: string | null;
}

type Row = { kind: 'entry'; id: string; title: string; detail?: string; action: PaletteAction; group: string } | { kind: 'hit'; id: string; title: string; detail?: string };

/** Chats with the query in their messages, one search per pause in typing. */
function useMessageHits(query: string) {
  const [hits, setHits] = useState<MessageHit[]>([]);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  useEffect(() => {
    const q = query.trim();
    const mine = ++seq.current;
    if (q.length < 2) return;
    const timer = window.setTimeout(() => {
      sessionsSearch({ query: q, limit: 20 }).then(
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
  return query.trim().length < 2 ? { hits: [], error: null } : { hits, error };
}

/** Ctrl+K: one box to reach a chat, a project, a settings page, a command, or a message. */
export default function CommandPalette(props: {
  sessions: readonly SessionRow[];
  projects: readonly Project[];
  onRun(action: PaletteAction): void;
  onOpenChat(sessionId: string): void;
  onClose(): void;
}) {
  const { sessions, projects, onRun, onOpenChat, onClose } = props;
  const t = useT();
  // Escape closes it (before anything under it sees the key) and the focus returns to where it was
  const dialogRef = useDialog(onClose);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const entries = useMemo(() => paletteEntries(sessions, projects, t), [sessions, projects, t]);
  const { hits, error } = useMessageHits(query);
  const rows = useMemo<Row[]>(() => {
    const named = paletteResults(entries, query).map((e): Row => ({ kind: 'entry', id: e.id, title: e.title, detail: e.detail, action: e.action, group: e.group }));
    const found = hits.map((h): Row => ({ kind: 'hit', id: h.id, title: h.title?.trim() || t('onboarding.palette.untitled'), detail: h.snippet ?? undefined }));
    return [...named, ...found];
  }, [entries, hits, query, t]);
  const current = Math.min(active, Math.max(0, rows.length - 1));

  const run = (row: Row | undefined) => {
    if (!row) return;
    if (row.kind === 'hit') onOpenChat(row.id);
    else onRun(row.action);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length) setActive((current + (e.key === 'ArrowDown' ? 1 : rows.length - 1)) % rows.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(rows[current]);
    }
  };

  let lastGroup: string | null = null;
  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div className="modal palette" role="dialog" aria-label={t('onboarding.palette.label')} data-testid="command-palette" onClick={(e) => e.stopPropagation()} onKeyDown={onKeyDown} ref={dialogRef}>
        <input
          className="form-field"
          autoFocus
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={rows[current] ? `palette-${current}` : undefined}
          data-testid="search-input"
          placeholder={t('onboarding.palette.placeholder')}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
        />
        {error && <p className="form-error">{t('onboarding.palette.searchFailed', { message: error })}</p>}
        <ul className="palette-list" id="palette-list" role="listbox">
          {rows.flatMap((row, i) => {
            const group = row.kind === 'hit' ? 'messages' : row.group;
            const items = [];
            if (group !== lastGroup) {
              items.push(
                <li key={`group:${group}`} className="palette-group" role="presentation">
                  {t(`onboarding.palette.group.${group}` as MessageKey)}
                </li>,
              );
            }
            lastGroup = group;
            items.push(
              <li key={`${row.kind}:${row.id}`} role="presentation">
                <button
                  type="button"
                  id={`palette-${i}`}
                  role="option"
                  aria-selected={i === current}
                  className="palette-item"
                  data-testid={row.kind === 'hit' ? 'search-hit' : 'palette-item'}
                  data-entry={row.id}
                  onMouseMove={() => i !== current && setActive(i)}
                  onClick={() => run(row)}
                >
                  <span>{row.title}</span>
                  {row.detail && <span className="muted small">{row.detail}</span>}
                </button>
              </li>,
            );
            return items;
          })}
        </ul>
        {query.trim() && rows.length === 0 && <p className="muted">{t('onboarding.palette.none')}</p>}
        <p className="muted small">{t('onboarding.palette.hint')}</p>
      </div>
    </div>
  );
}
