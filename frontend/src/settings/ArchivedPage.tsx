/** Settings › Archived: the archived chats, newest first, each brought back or deleted for good. */
import { useCallback, useEffect, useState } from 'react';
import { forgetDraft } from '../ui/composerDrafts';
import { projectsList, sessionDelete, sessionSetArchived, sessionsList, type Project, type SessionRow } from '../api/session';
import { errorText } from '../host/errors';
import { useFormats, useT } from '../i18n/react';
import { useConfirm } from '../ui/Confirm';
import { SESSIONS_CHANGED_EVENT } from '../ui/sessionsChanged';
import { shownTitle } from '../ui/chatTitle';

/** The archived chats, newest first. */
export function archivedChats(rows: readonly SessionRow[]): SessionRow[] {
  return rows.filter((r) => r.archived === true).sort((a, b) => String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')));
}

export function ArchivedPage() {
  const t = useT();
  const [confirmElement, ask] = useConfirm();
  const [rows, setRows] = useState<SessionRow[] | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState<string | null>(null);

  const load = useCallback(() => {
    Promise.all([sessionsList(), projectsList()]).then(
      ([sessions, known]) => {
        setRows(archivedChats(sessions));
        setProjects(known);
      },
      (e: unknown) => setNote({ error: true, text: errorText(e) }),
    );
  }, []);
  useEffect(load, [load]);

  const titleOf = (row: SessionRow) => shownTitle(row.title, t('controls.archived.untitled'), t('sidebar.newChat'));
  const act = async (row: SessionRow, what: 'restore' | 'delete') => {
    if (what === 'delete') {
      const ok = await ask({
        title: t('controls.archived.deleteTitle'),
        body: t('controls.archived.deleteBody', { title: titleOf(row) }),
        button: t('controls.archived.delete'),
      });
      if (!ok) return;
    }
    setBusy(row.id);
    setNote(null);
    try {
      if (what === 'delete') {
        await sessionDelete(row.id);
        forgetDraft({ sessionId: row.id });
      } else await sessionSetArchived(row.id, false);
      setNote({ error: false, text: t(what === 'delete' ? 'controls.archived.deleted' : 'controls.archived.restored', { title: titleOf(row) }) });
      window.dispatchEvent(new Event(SESSIONS_CHANGED_EVENT));
      load();
    } catch (e) {
      setNote({ error: true, text: errorText(e) });
    } finally {
      setBusy(null);
    }
  };

  const projectName = (id: string | null | undefined) => {
    const p = id ? projects.find((x) => x.id === id) : undefined;
    return p ? p.name || p.path || p.id : t('controls.archived.noProject');
  };
  return (
    <section className="settings-page archived" data-testid="archived-page">
      {confirmElement}
      <h3>{t('controls.archived.title')}</h3>
      {note && (
        <p className={note.error ? 'form-error' : 'form-note'} role={note.error ? 'alert' : 'status'} data-testid="archived-note">
          {note.text}
        </p>
      )}
      {rows === null && !note && <p className="muted">{t('common.loading')}</p>}
      {rows?.length === 0 && <p className="muted" data-testid="archived-empty">{t('controls.archived.empty')}</p>}
      {rows && rows.length > 0 && (
        <ul className="settings-list" data-testid="archived-list">
          {rows.map((row) => (
            <ArchivedRow
              key={row.id}
              title={titleOf(row)}
              project={projectName(row.projectId)}
              updatedAt={row.updatedAt}
              busy={busy === row.id}
              onAct={(what) => void act(row, what)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

interface ArchivedRowProps {
  title: string;
  project: string;
  updatedAt: SessionRow['updatedAt'];
  busy: boolean;
  onAct: (what: 'restore' | 'delete') => void;
}

/** One archived chat: its title, project and last change, with its restore and delete buttons. */
function ArchivedRow({ title, project, updatedAt, busy, onAct }: ArchivedRowProps) {
  const t = useT();
  const formats = useFormats();
  return (
    <li data-testid="archived-row">
      <span>
        <strong>{title}</strong>
        <span className="muted small">
          {' '}
          · {project}
          {updatedAt ? ` · ${formats.dateTime(updatedAt)}` : ''}
        </span>
      </span>
      <span className="form-actions">
        <button type="button" className="secondary" disabled={busy} onClick={() => onAct('restore')}>
          {t('controls.archived.restore')}
        </button>
        <button type="button" className="secondary danger" disabled={busy} onClick={() => onAct('delete')}>
          {t('controls.archived.delete')}
        </button>
      </span>
    </li>
  );
}
