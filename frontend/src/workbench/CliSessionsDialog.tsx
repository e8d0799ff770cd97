import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useDialog } from '../ui/overlay';
import { sessionImportTranscript, sessionImportTranscriptFile } from '../api/session';
import { cliSessionImport, cliSessionsDelete, cliSessionsImportAll, cliSessionsList, cliSessionsSearch } from '../api/sessionApi';
import type { CliSessionRow } from '../host/contract';

interface Props {
  ask(body: string, button: string): Promise<boolean>;
  /** A chat was imported or is already here: show it. */
  onOpen(sessionId: string): void;
  /** Chats were added to the list. */
  onImported(): void;
  onClose(): void;
}

/** The agent CLI's own sessions: search, import one or all, delete. */
export function CliSessionsDialog({ ask, onOpen, onImported, onClose }: Props) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState<CliSessionRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const seq = useRef(0);
  const fileInput = useRef<HTMLInputElement>(null);

  const load = useCallback((q: string) => {
    seq.current += 1;
    const mine = seq.current;
    const asking = q ? cliSessionsSearch({ query: q, limit: 50 }) : cliSessionsList();
    asking.then(
      (list) => {
        if (mine !== seq.current) return;
        setRows(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: unknown) => mine === seq.current && setError(errorText(e)),
    );
  }, []);

  useEffect(() => {
    const q = query.trim();
    // one search per pause in typing
    const timer = window.setTimeout(() => load(q), q ? 200 : 0);
    return () => window.clearTimeout(timer);
  }, [query, load]);

  const importOne = (row: CliSessionRow) => {
    if (row.alreadyLinked && row.appSessionId) return onOpen(row.appSessionId);
    cliSessionImport({ agentSessionId: row.agentSessionId, dir: row.dir, projectId: null }).then((meta) => {
      onImported();
      onOpen(meta.id);
    }, (e: unknown) => setError(errorText(e)));
  };

  const importAll = () =>
    cliSessionsImportAll({ limit: null }).then((list) => {
      setNote(t('cliSessions.importedAll', { n: Array.isArray(list) ? list.length : 0 }));
      onImported();
      load(query.trim());
    }, (e: unknown) => setError(errorText(e)));

  const imported = (meta: { id: string; title?: string } | null) => {
    if (!meta) return;
    setNote(t('transcript.imported', { title: meta.title ?? '' }));
    onImported();
    onOpen(meta.id);
  };
  const failed = (e: unknown) => setError(t('transcript.failed', { error: errorText(e) }));

  /** The shell's own file dialog where it has one, else the page's file input. */
  const importTranscript = () =>
    sessionImportTranscriptFile({ title: null, projectId: null }).then(imported, (e: unknown) => {
      if (errorText(e).includes('file dialog unavailable')) fileInput.current?.click();
      else failed(e);
    });

  const importPicked = async (file: File | undefined) => {
    if (!file) return;
    try {
      const text = await file.text();
      const title = file.name.replace(/\.[^.]+$/, '') || null;
      imported(await sessionImportTranscript({ text, title, projectId: null }));
    } catch (e) {
      failed(e);
    } finally {
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const remove = (row: CliSessionRow) =>
    void ask(t('cliSessions.deleteConfirm', { title: row.title }), t('cliSessions.delete')).then((ok) => {
      if (!ok) return;
      cliSessionsDelete({ agentSessionId: row.agentSessionId, dir: row.dir }).then(
        () => load(query.trim()),
        (e: unknown) => setError(errorText(e)),
      );
    });

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal search-dialog"
        role="dialog"
        aria-label={t('cliSessions.title')}
        data-testid="cli-sessions-dialog"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('cliSessions.title')}</h3>
        <input
          className="form-field"
          autoFocus
          data-testid="cli-sessions-search"
          placeholder={t('cliSessions.placeholder')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {error && <p className="form-error">{error}</p>}
        {note && <p className="muted small">{note}</p>}
        {rows && rows.length === 0 && <p className="muted">{t('cliSessions.none')}</p>}
        {rows && rows.length > 0 && (
          <ul className="search-hits">
            {rows.map((r) => (
              <li key={`${r.dir}|${r.agentSessionId}`} data-testid="cli-session-row" data-agent-session-id={r.agentSessionId}>
                <strong>{r.title}</strong>
                <span className="muted search-snippet">
                  {[r.cwd, t('cliSessions.messages', { n: r.numMessages ?? 0 })].filter(Boolean).join(' · ')}
                </span>
                <span className="prompt-actions">
                  <button type="button" className="secondary" data-testid="cli-session-import" onClick={() => importOne(r)}>
                    {r.alreadyLinked ? t('cliSessions.open') : t('cliSessions.import')}
                  </button>
                  <button type="button" className="secondary danger" data-testid="cli-session-delete" onClick={() => remove(r)}>
                    {t('cliSessions.delete')}
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
        <div className="prompt-actions">
          <button type="button" className="primary" data-testid="cli-sessions-import-all" disabled={!rows?.some((r) => !r.alreadyLinked)} onClick={importAll}>
            {t('cliSessions.importAll')}
          </button>
          <button type="button" className="secondary" data-testid="transcript-import" onClick={() => void importTranscript()}>
            {t('transcript.import')}
          </button>
          <input
            ref={fileInput}
            type="file"
            hidden
            accept=".md,.markdown,.txt,.json"
            data-testid="transcript-file-input"
            onChange={(e) => void importPicked(e.target.files?.[0])}
          />
          <button type="button" className="secondary" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
