import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { joinDir, parentDir } from './sshApi';
import { listDir, listHosts } from '../api/ssh';
import { useDialog } from '../ui/overlay';
import { projectAddSsh } from '../api/projects';
import type { Project, SshHost, SshListDirReply } from '../host/contract';

/** "Add SSH project": a host of the user's SSH configuration and a folder browsed on it. */
export function AddSshProjectDialog({ onClose, onAdded }: { onClose: () => void; onAdded: (project: Project) => void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [hosts, setHosts] = useState<SshHost[] | null>(null);
  const [alias, setAlias] = useState('');
  const [folder, setFolder] = useState<SshListDirReply | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const browse = (host: string, path?: string) => {
    setBusy(true);
    setError('');
    listDir(host, path)
      .then(
        (reply) => {
          if (reply.ok) setFolder(reply);
          else setError(reply.error ?? t(reply.errorCode === 'not_a_dir' ? 'ssh.browse.notDir' : 'ssh.browse.failed'));
        },
        (e: unknown) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };

  const choose = (host: string) => {
    setAlias(host);
    setFolder(null);
    browse(host);
  };

  useEffect(() => {
    void listHosts().then(
      (l) => {
        setHosts(l.hosts);
        const first = l.hosts[0];
        if (first) choose(first.alias);
      },
      (e: unknown) => setError(errorText(e)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const add = () => {
    if (!folder) return;
    setBusy(true);
    projectAddSsh({ alias, path: folder.path, trust: false })
      .then((project) => {
        onAdded(project);
        onClose();
      }, (e: unknown) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal ssh-add-dialog"
        ref={dialogRef}
        role="dialog"
        aria-label={t('ssh.add.title')}
        data-testid="ssh-add-dialog"
        onClick={(e) => e.stopPropagation()}
      >
        <h3>{t('ssh.add.title')}</h3>
        {hosts && hosts.length === 0 && <p className="muted">{t('ssh.noHosts')}</p>}
        {hosts && hosts.length > 0 && (
          <label className="field">
            <span>{t('ssh.add.host')}</span>
            <select data-testid="ssh-add-host" value={alias} onChange={(e) => choose(e.currentTarget.value)}>
              {hosts.map((h) => (
                <option key={h.alias} value={h.alias}>
                  {h.alias}
                </option>
              ))}
            </select>
          </label>
        )}
        {folder && (
          <div className="ssh-browser" data-testid="ssh-browser">
            <p>
              {t('ssh.add.folder')} <code data-testid="ssh-browser-path">{folder.path}</code>
            </p>
            <ul className="ssh-browser-list">
              {folder.path !== '/' && (
                <li>
                  <button type="button" className="link-button" data-testid="ssh-browser-up" disabled={busy} onClick={() => browse(alias, parentDir(folder.path))}>
                    ..
                  </button>
                </li>
              )}
              {folder.entries
                .filter((e) => e.isDir)
                .map((e) => (
                  <li key={e.name}>
                    <button
                      type="button"
                      className="link-button"
                      data-testid="ssh-browser-dir"
                      data-name={e.name}
                      disabled={busy}
                      onClick={() => browse(alias, joinDir(folder.path, e.name))}
                    >
                      {e.name}/
                    </button>
                  </li>
                ))}
            </ul>
          </div>
        )}
        {error && (
          <p className="error" role="alert" data-testid="ssh-add-error">
            {error}
          </p>
        )}
        <div className="form-actions">
          <button type="button" className="secondary" onClick={onClose}>
            {t('ssh.add.cancel')}
          </button>
          <button type="button" className="primary" data-testid="ssh-add-confirm" disabled={!folder || busy} onClick={add}>
            {t('ssh.add.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
