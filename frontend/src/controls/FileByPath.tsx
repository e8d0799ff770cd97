import { useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { READ_ONLY_NOTICE, readOnlyReason, type FileRead } from '../side_workbench/fileKinds';
import { useT } from '../i18n/react';
import { isDialogUnavailable } from '../ui/folderChooser';
import { stillThere, withRecent } from './model';
import { pickAgentProfile } from '../api/agentOptions';
import { fsOpenPath, fsReadAbsolute, fsWriteAbsolute, pathExistsMany } from '../api/files';

const RECENT_KEY = 'vorrel.controls.recentProfiles';

function readRecent(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((p): p is string => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * Settings › Extensions › Agents: open an agent profile file anywhere (by the file dialog, or by a
 * typed path such as "~/agents/reviewer.md"), edit it and save it back. A save made after the file
 * changed on disk is refused, so nothing written meanwhile is lost.
 */
export function AgentProfileFile() {
  const t = useT();
  const [path, setPath] = useState('');
  const [file, setFile] = useState<FileRead | null>(null);
  const [text, setText] = useState('');
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const [recent, setRecent] = useState<string[]>([]);
  useEffect(() => {
    // Only the files that are still there are offered.
    void stillThere(readRecent(), pathExistsMany).then(setRecent, () => setRecent([]));
  }, []);

  const shown = (read: FileRead) => {
    if (read.error) throw new Error(read.error);
    setFile(read);
    setText(read.text ?? '');
    const next = withRecent(readRecent(), read.absolutePath);
    localStorage.setItem(RECENT_KEY, JSON.stringify(next));
    setRecent(next);
  };
  const attempt = async (work: () => Promise<void>) => {
    setNote(null);
    try {
      await work();
    } catch (e) {
      setNote({ ok: false, text: errorText(e) });
    }
  };
  const openTyped = (typed: string) => attempt(async () => shown(await fsOpenPath({ path: typed.trim(), projectPath: null })));
  const choose = () =>
    attempt(async () => {
      let picked: string | null;
      try {
        picked = await pickAgentProfile();
      } catch (e) {
        if (!isDialogUnavailable(e)) throw e;
        return setNote({ ok: false, text: t('controls.profileTypePath') });
      }
      if (picked) shown(await fsReadAbsolute({ path: picked }));
    });
  const save = () =>
    attempt(async () => {
      if (!file) return;
      await fsWriteAbsolute({ path: file.absolutePath, content: text, expectedMtimeMs: file.mtimeMs });
      shown(await fsReadAbsolute({ path: file.absolutePath }));
      setNote({ ok: true, text: t('controls.profileSaved', { path: file.absolutePath }) });
    });

  const readOnly = file ? readOnlyReason(file) : null;
  return (
    <section data-testid="agent-profile-file">
      <h4>{t('controls.profileTitle')}</h4>
      <p className="muted small">{t('controls.profileIntro')}</p>
      <form
        className="form-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (path.trim()) void openTyped(path);
        }}
      >
        <input className="form-field" aria-label={t('controls.profilePath')} placeholder="~/agents/reviewer.md" data-testid="agent-profile-path" value={path} onChange={(e) => setPath(e.target.value)} />
        <button type="submit" className="secondary" data-testid="agent-profile-open" disabled={!path.trim()}>
          {t('controls.profileOpen')}
        </button>
        <button type="button" className="secondary" data-testid="agent-profile-choose" onClick={() => void choose()}>
          {t('controls.profileChoose')}
        </button>
      </form>
      {recent.length > 0 && !file && (
        <ul className="plain-list small" data-testid="agent-profile-recent">
          {recent.map((p) => (
            <li key={p}>
              <button type="button" className="link-button" onClick={() => void attempt(async () => shown(await fsReadAbsolute({ path: p })))}>
                {p}
              </button>
            </li>
          ))}
        </ul>
      )}
      {file && (
        <>
          <p className="muted small" data-testid="agent-profile-shown">
            <code>{file.absolutePath}</code>
          </p>
          {/* A file shown in part, or with bytes that are not UTF-8, would lose what is not shown if saved. */}
          {readOnly && (
            <p className="form-note" role="note" data-testid="agent-profile-read-only">
              {t(READ_ONLY_NOTICE[readOnly])}
            </p>
          )}
          <textarea className="form-field" rows={10} aria-label={file.name} data-testid="agent-profile-text" value={text} readOnly={readOnly !== null} onChange={(e) => setText(e.target.value)} />
          <div className="form-actions">
            <button type="button" className="primary" data-testid="agent-profile-save" disabled={readOnly !== null || text === (file.text ?? '')} onClick={() => void save()}>
              {t('common.save')}
            </button>
            <button type="button" className="secondary" onClick={() => setFile(null)}>
              {t('common.cancel')}
            </button>
          </div>
        </>
      )}
      {note && (
        <p className={note.ok ? 'form-note' : 'form-error'} role={note.ok ? 'status' : 'alert'} data-testid="agent-profile-note">
          {note.text}
        </p>
      )}
    </section>
  );
}
