/** The files tab of an SSH project: the folder tree on the host and one text file in an editor. */
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { SshSessionsList } from './SshSessionsList';
import { SshTunnelForm } from './SshTunnelForm';
import type { FileRead, SshDirEntry } from '../host/contract';
import { failureText, joinDir } from './sshApi';
import { listDir } from '../api/ssh';
import { sshReadFile, sshWriteFile } from '../api/ssh';

interface Folder {
  entries: SshDirEntry[] | null;
  error: string | null;
}

export default function SshFilesPane({ alias, projectPath }: { alias: string; projectPath: string }) {
  const t = useT();
  const [folders, setFolders] = useState<Record<string, Folder>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [file, setFile] = useState<FileRead | null>(null);
  const [draft, setDraft] = useState('');
  const [note, setNote] = useState<{ kind: 'ok' | 'error' | 'conflict'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(
    (relative: string) =>
      void listDir(alias, relative ? joinDir(projectPath, relative) : projectPath).then(
        (r) =>
          setFolders((f) => ({
            ...f,
            [relative]: r.ok ? { entries: r.entries, error: null } : { entries: null, error: failureText(t, r) },
          })),
        (e: unknown) => setFolders((f) => ({ ...f, [relative]: { entries: null, error: errorText(e) } })),
      ),
    [alias, projectPath, t],
  );
  useEffect(() => load(''), [load]);

  const open = (relative: string) => {
    setNote(null);
    sshReadFile({ alias, projectPath, relative }).then(
      (f) => {
        setFile(f);
        setDraft(f.text ?? '');
      },
      (e: unknown) => setNote({ kind: 'error', text: errorText(e) }),
    );
  };

  const save = (force: boolean) => {
    if (!file) return;
    setBusy(true);
    sshWriteFile({
      alias,
      projectPath,
      relative: file.relativePath,
      content: draft,
      ...(force ? {} : { expectedMtimeMs: file.mtimeMs }),
    })
      .then(
        (w) => {
          setFile({ ...file, text: draft, mtimeMs: w.mtimeMs });
          setNote({ kind: 'ok', text: t('ssh.files.saved') });
        },
        (e: unknown) => {
          const text = errorText(e);
          setNote({ kind: text.startsWith('CONFLICT') ? 'conflict' : 'error', text });
        },
      )
      .finally(() => setBusy(false));
  };

  const rows = (relative: string, depth: number): React.ReactNode => {
    const folder = folders[relative];
    if (!folder) return <li className="side-muted">{t('side.loading')}</li>;
    if (folder.error) return <li className="side-error" role="alert" style={{ whiteSpace: 'pre-line' }}>{folder.error}</li>;
    return folder.entries?.map((e) => {
      const rel = relative ? `${relative}/${e.name}` : e.name;
      return (
        <li key={rel}>
          <button
            type="button"
            className="side-tree-row"
            data-testid="ssh-file-row"
            data-path={rel}
            style={{ paddingLeft: 4 + depth * 12 }}
            aria-expanded={e.isDir ? expanded.has(rel) : undefined}
            onClick={() => {
              if (!e.isDir) return open(rel);
              setExpanded((s) => {
                const next = new Set(s);
                if (next.has(rel)) next.delete(rel);
                else {
                  next.add(rel);
                  load(rel);
                }
                return next;
              });
            }}
          >
            <span className="side-tree-mark" aria-hidden="true">{e.isDir ? (expanded.has(rel) ? '▾' : '▸') : ''}</span>
            {e.name}
          </button>
          {e.isDir && expanded.has(rel) && <ul className="side-tree">{rows(rel, depth + 1)}</ul>}
        </li>
      );
    });
  };

  return (
    <div className="ssh-files" data-testid="ssh-files">
      <p className="side-muted small">{t('ssh.files.on', { host: alias, path: projectPath })}</p>
      <ul className="side-tree">{rows('', 0)}</ul>
      {file && (
        <div className="ssh-editor" data-testid="ssh-editor" data-path={file.relativePath}>
          <strong>{file.name}</strong>
          {file.error && <p className="side-error">{file.error}</p>}
          {file.text !== null && (
            <>
              {file.truncated && <p className="side-muted small">{t('ssh.files.truncated')}</p>}
              <textarea data-testid="ssh-editor-text" value={draft} rows={12} onChange={(e) => setDraft(e.currentTarget.value)} />
              <div className="form-actions">
                <button type="button" className="primary" data-testid="ssh-editor-save" disabled={busy || file.truncated} onClick={() => save(false)}>
                  {t('ssh.files.save')}
                </button>
                <button type="button" className="secondary" onClick={() => open(file.relativePath)}>
                  {t('ssh.files.reload')}
                </button>
              </div>
            </>
          )}
        </div>
      )}
      {note && (
        <div className={note.kind === 'ok' ? 'side-muted small' : 'side-error'} role={note.kind === 'ok' ? 'status' : 'alert'} data-testid={`ssh-files-${note.kind}`}>
          {note.kind === 'conflict' ? t('ssh.files.conflict') : note.text}
          {note.kind === 'conflict' && (
            <div className="form-actions">
              <button type="button" className="secondary" data-testid="ssh-conflict-reload" onClick={() => file && open(file.relativePath)}>
                {t('ssh.files.reloadTheirs')}
              </button>
              <button type="button" className="secondary" data-testid="ssh-conflict-overwrite" onClick={() => save(true)}>
                {t('ssh.files.overwrite')}
              </button>
            </div>
          )}
        </div>
      )}
      <SshSessionsList alias={alias} />
      <SshTunnelForm alias={alias} />
    </div>
  );
}
