/** The agent's sessions on an SSH host, a page at a time, newest first: one opened as a chat here, chosen ones deleted. */
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useFormats, useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { sshDeleteSessions, sshListSessions, sshOpenSession } from '../api/ssh';
import type { SshSessionPage, SshSessionRow } from '../host/contract';

const PAGE = 20;

export function SshSessionsList({ alias }: { alias: string }) {
  const t = useT();
  const formats = useFormats();
  const [confirmation, confirm] = useConfirm();
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<SshSessionPage | null>(null);
  const [error, setError] = useState('');
  const [opening, setOpening] = useState<string | null>(null);

  const load = useCallback(
    (at: number) =>
      void sshListSessions({ alias, offset: at, limit: PAGE }).then(
        (p) => {
          setPage(p);
          setError(p.ok ? '' : (p.error ?? ''));
        },
        (e: unknown) => setError(errorText(e)),
      ),
    [alias],
  );
  useEffect(() => load(offset), [load, offset]);

  const remove = (s: SshSessionRow) =>
    void confirm({ body: t('ssh.sessions.deleteConfirm', { title: s.title || s.id, host: alias }), button: t('ssh.sessions.delete') }).then((ok) => {
      if (!ok) return;
      sshDeleteSessions({ alias, sessionIds: [s.id] }).then(
        (r) => (r.ok ? load(offset) : setError(r.error ?? '')),
        (e: unknown) => setError(errorText(e)),
      );
    });

  // The chat is shown through its link; the sidebar lists it once the host reports the import.
  const openHere = (s: SshSessionRow) => {
    setOpening(s.id);
    setError('');
    sshOpenSession({ alias, sessionId: s.id, cwd: s.cwd, titleHint: s.title })
      .then(
        (r) => {
          if (!r.ok || !r.appSessionId) return setError(r.error ?? t('ssh.sessions.openFailed'));
          // opened again from its own link: the link is followed anew, so the chat is read again
          const link = `#/session/${r.appSessionId}`;
          if (window.location.hash === link) window.history.replaceState(window.history.state, '', '#/');
          window.location.hash = link;
        },
        (e: unknown) => setError(errorText(e)),
      )
      .finally(() => setOpening(null));
  };

  return (
    <section className="ssh-sessions" data-testid="ssh-sessions">
      {confirmation}
      <h4>{t('ssh.sessions.title', { host: alias })}</h4>
      {error && <p className="side-error" role="alert">{error}</p>}
      {page && page.sessions.length === 0 && !error && <p className="side-muted small">{t('ssh.sessions.none')}</p>}
      <ul className="ssh-session-list">
        {page?.sessions.map((s) => (
          <li key={s.id} data-testid="ssh-session-row" data-id={s.id}>
            <span className="ssh-session-title">{s.title || s.id}</span>
            {s.updatedAt && <span className="side-muted small"> · {formats.dateTime(s.updatedAt)}</span>}
            <button type="button" className="link-button small" data-testid="ssh-session-open" disabled={opening !== null} onClick={() => openHere(s)}>
              {opening === s.id ? t('ssh.sessions.opening') : t('ssh.sessions.open')}
            </button>
            <button type="button" className="link-button small" data-testid="ssh-session-delete" onClick={() => remove(s)}>
              {t('ssh.sessions.delete')}
            </button>
          </li>
        ))}
      </ul>
      {page && page.total > PAGE && (
        <div className="form-actions">
          <button type="button" className="secondary small" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - PAGE))}>
            {t('ssh.sessions.newer')}
          </button>
          <span className="side-muted small">{t('ssh.sessions.range', { from: String(offset + 1), to: String(Math.min(offset + PAGE, page.total)), total: String(page.total) })}</span>
          <button type="button" className="secondary small" disabled={offset + PAGE >= page.total} onClick={() => setOffset(offset + PAGE)}>
            {t('ssh.sessions.older')}
          </button>
        </div>
      )}
    </section>
  );
}
