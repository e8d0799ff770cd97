import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { browseFailure, joinDir, parentDir, typedHost } from './sshApi';
import { listDir, listHosts } from '../api/ssh';
import { useDialog } from '../ui/overlay';
import { projectAddSsh } from '../api/projects';
import type { Project, SshHostList, SshListDirReply } from '../host/contract';

/**
 * "Add SSH project": a host of the user's SSH configuration (or, when it lists none, one typed in)
 * and a folder browsed on it.
 */
export function AddSshProjectDialog({ onClose, onAdded }: { onClose: () => void; onAdded: (project: Project) => void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [listed, setListed] = useState<SshHostList | null>(null);
  const hosts = listed?.hosts ?? null;
  const [typed, setTyped] = useState('');
  const [alias, setAlias] = useState('');
  const [folder, setFolder] = useState<SshListDirReply | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ words: string; detail: string } | null>(null);
  const fail = (e: unknown) => setError({ words: errorText(e), detail: '' });

  const browse = (host: string, path?: string) => {
    setBusy(true);
    setError(null);
    listDir(host, path)
      .then(
        (reply) => {
          if (reply.ok) return setFolder(reply);
          const { words, detail } = browseFailure(reply);
          setError({ words: t(words, { host }), detail });
        },
        fail,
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
        setListed(l);
        const first = l.hosts[0];
        if (first) choose(first.alias);
      },
      fail,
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
      }, fail)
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
        {hosts && hosts.length === 0 && (
          <TypedHostField
            text={typed}
            onText={(text) => {
              setTyped(text);
              // the refusal was of the host typed before
              setError(null);
            }}
            configPath={listed?.configPath ?? ''}
            busy={busy}
            onConnect={(alias) => choose(alias)}
          />
        )}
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
          <div className="error" role="alert" data-testid="ssh-add-error">
            <p data-testid="ssh-add-error-words">{error.words}</p>
            {error.detail && (
              <p className="small muted" data-testid="ssh-add-error-detail" style={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
                {error.detail}
              </p>
            )}
          </div>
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

/** The host typed when the SSH configuration lists none: an alias or host name, or user@host[:port]. */
function TypedHostField({
  text,
  onText,
  configPath,
  busy,
  onConnect,
}: {
  text: string;
  onText: (text: string) => void;
  configPath: string;
  busy: boolean;
  onConnect: (alias: string) => void;
}) {
  const t = useT();
  const host = typedHost(text);
  const [copied, setCopied] = useState(false);
  const connect = () => {
    if (host && !host.config) onConnect(host.alias);
  };
  return (
    <div className="ssh-typed-host" data-testid="ssh-typed-host">
      <p className="muted">{t('ssh.noHosts')}</p>
      <label className="field">
        <span>{t('ssh.add.host')}</span>
        <input
          data-testid="ssh-add-typed"
          value={text}
          placeholder={t('ssh.add.typedPlaceholder')}
          aria-describedby="ssh-typed-hint"
          onChange={(e) => {
            onText(e.currentTarget.value);
            setCopied(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') connect();
          }}
        />
      </label>
      <p className="small muted" id="ssh-typed-hint">
        {t('ssh.add.typedHint')}
      </p>
      {text.trim() !== '' && !host && (
        <p className="error small" data-testid="ssh-typed-invalid">
          {t('ssh.add.typedInvalid')}
        </p>
      )}
      {host?.config && (
        <div className="ssh-setup" data-testid="ssh-typed-config">
          <p className="small">{t('ssh.add.typedConfig', { path: configPath, alias: host.alias })}</p>
          <pre className="small" data-testid="ssh-typed-config-text">{host.config}</pre>
          <button
            type="button"
            className="secondary small"
            onClick={() => void navigator.clipboard?.writeText(`${host.config}\n`).then(() => setCopied(true), () => setCopied(false))}
          >
            {copied ? t('ssh.copied') : t('ssh.copy')}
          </button>
        </div>
      )}
      <div className="form-actions">
        <button type="button" className="secondary" data-testid="ssh-add-typed-connect" disabled={busy || !host || host.config !== null} onClick={connect}>
          {t('ssh.add.typedConnect')}
        </button>
      </div>
    </div>
  );
}
