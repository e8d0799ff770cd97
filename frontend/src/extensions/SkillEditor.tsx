import { errorText } from '../host/errors';
import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import type { SkillFile } from '../host/contract';
import { isConflict } from './skillsModel';
import { skillRead, skillWrite } from '../api/extensions';

/** The in-app editor of one `SKILL.md`; a save refuses when the file changed on disk meanwhile. */
export function SkillEditor({ path, projectPath, onClose }: { path: string; projectPath: string | null; onClose: () => void }) {
  const t = useT();
  const [file, setFile] = useState<SkillFile | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  // The file as it is on disk now; its text replaces what the editor holds.
  const read = useCallback(
    () =>
      skillRead({ path, projectPath }).then(
        (got) => {
          setFile(got);
          setText(got.content);
          setError(null);
          setSaved(false);
        },
        (e: unknown) => setError(errorText(e)),
      ),
    [path, projectPath],
  );

  useEffect(() => {
    void read();
  }, [read]);

  const save = async () => {
    if (!file) return;
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      const written = await skillWrite({
        path: file.path,
        content: text,
        expectedMtimeMs: file.mtimeMs,
        projectPath,
      });
      setFile({ ...file, content: text, mtimeMs: written.mtimeMs, size: written.size });
      setSaved(true);
    } catch (e: unknown) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="skill-editor" data-testid="skill-editor" data-path={path}>
      <h5>{t('skills.editor.title', { name: file?.name ?? '' })}</h5>
      <p className="muted small">
        <code>{file?.path ?? path}</code>
      </p>
      <textarea
        className="form-field"
        data-testid="skill-editor-text"
        rows={16}
        style={{ width: '100%', fontFamily: 'monospace' }}
        value={text}
        disabled={!file}
        onChange={(e) => (setText(e.currentTarget.value), setSaved(false))}
      />
      {error && (
        <p className="error" role="alert" data-testid="skill-editor-error">
          {isConflict(error) ? t('skills.editor.conflict', { error }) : error}
        </p>
      )}
      {saved && (
        <p className="muted" role="status" data-testid="skill-editor-saved">
          {t('skills.editor.saved')}
        </p>
      )}
      <div className="prompt-actions">
        <button type="button" className="primary" data-testid="skill-editor-save" disabled={!file || busy} onClick={() => void save()}>
          {t('skills.editor.save')}
        </button>
        {isConflict(error) && (
          <button type="button" data-testid="skill-editor-reload" onClick={() => void read()}>
            {t('skills.editor.reload')}
          </button>
        )}
        <button type="button" data-testid="skill-editor-close" onClick={onClose}>
          {t('skills.editor.close')}
        </button>
      </div>
    </div>
  );
}
