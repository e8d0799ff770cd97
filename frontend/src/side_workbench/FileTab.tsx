/** One open file: read through the host, shown by the viewer its kind calls for, saved with the conflict check. */
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { CodePreview } from './CodePreview';
import { isConflict, READ_ONLY_NOTICE, readOnlyReason, SAVE_FAILURE_TEXT, saveFailureOf, viewerFor, type FileRead } from './fileKinds';
import { keepDraft, keptDraft } from './drafts';
import { readFile, writeFile } from '../api/files';

const CodeFileEditor = lazy(() => import('./CodeFileEditor'));
const MarkdownTiptapEditor = lazy(() => import('./MarkdownTiptapEditor'));
const MarkdownPreview = lazy(() => import('./MarkdownPreview'));
const OfficeDocumentPreview = lazy(() => import('./OfficeDocumentPreview'));
const ImageLightbox = lazy(() => import('./ImageLightbox'));
const FileMediaPlayer = lazy(() => import('./FileMediaPlayer'));

type MarkdownMode = 'preview' | 'rich' | 'source';

export function FileTab(props: { projectPath: string; relative: string; onDirty: (relative: string, dirty: boolean) => void }) {
  const { projectPath, relative, onDirty } = props;
  const t = useT();
  const [file, setFile] = useState<FileRead | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [conflict, setConflict] = useState(false);
  const [saved, setSaved] = useState(false);
  const [mdMode, setMdMode] = useState<MarkdownMode>('preview');
  const [baseline, setBaseline] = useState('');
  const [draft, setDraft] = useState('');
  const [saving, setSaving] = useState(false);
  const [restored, setRestored] = useState(false);
  const mtime = useRef(0);
  const dirty = draft !== baseline;

  const load = useCallback(() => {
    readFile(projectPath, relative).then(
      (read) => {
        // unsaved edits of an earlier visit come back, still based on the file time they were made on
        const kept = read.text !== null ? keptDraft(projectPath, relative) : undefined;
        setLoadError(null);
        mtime.current = kept?.mtimeMs ?? read.mtimeMs;
        setFile(read);
        setBaseline(read.text ?? '');
        setDraft(kept?.text ?? read.text ?? '');
        setRestored(kept !== undefined);
        setConflict(false);
        setSaveError(null);
        setSaved(false);
        setGeneration((g) => g + 1);
      },
      (error: unknown) => setLoadError(errorText(error)),
    );
  }, [projectPath, relative]);

  useEffect(() => load(), [load]);
  useEffect(() => onDirty(relative, dirty), [relative, dirty, onDirty]);
  useEffect(() => {
    if (file) keepDraft(projectPath, relative, dirty ? { text: draft, mtimeMs: mtime.current } : null);
  }, [file, projectPath, relative, dirty, draft]);
  const reload = () => {
    keepDraft(projectPath, relative, null);
    load();
  };

  const saveNow = useCallback(
    async (content: string) => {
      setSaveError(null);
      setSaved(false);
      setSaving(true);
      try {
        const written = await writeFile(projectPath, relative, content, mtime.current);
        mtime.current = written.mtimeMs;
        setBaseline(content);
        setConflict(false);
        setSaved(true);
      } catch (error) {
        if (isConflict(error)) setConflict(true);
        else setSaveError(errorText(error));
      } finally {
        setSaving(false);
      }
    },
    [projectPath, relative],
  );
  // saves run one after another: a second Ctrl+S while one is under way sends the file time the
  // first one answered, not the one both started from (which the host would refuse as a conflict)
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const save = useCallback(
    (content: string) => {
      const next = saveQueue.current.then(() => saveNow(content));
      saveQueue.current = next;
      return next;
    },
    [saveNow],
  );
  const edit = useCallback((content: string) => {
    setDraft(content);
    setSaved(false);
  }, []);

  if (loadError) {
    return (
      <div className="side-file-body">
        <p className="side-error" role="alert">{loadError}</p>
        <button type="button" onClick={load}>{t('side.file.retry')}</button>
      </div>
    );
  }
  if (!file) return <p className="side-muted">{t('side.loading')}</p>;

  const viewer = viewerFor(file);
  const reason = readOnlyReason(file);
  const readOnly = reason !== null;
  const failure = saveError ? saveFailureOf(saveError) : null;
  const status = (
    <>
      {readOnly && viewer !== 'none' && (
        <p className="side-notice" role="note">
          {reason && t(READ_ONLY_NOTICE[reason])}
        </p>
      )}
      {conflict && (
        <div className="side-conflict" role="alert" data-testid="side-conflict">
          <span>{t('side.file.conflict')}</span>
          <button type="button" onClick={reload}>{t('side.file.reload')}</button>
        </div>
      )}
      {saveError && (
        <p className="side-error" role="alert" title={saveError}>
          {failure ? t(SAVE_FAILURE_TEXT[failure]) : t('side.file.saveFailed', { error: saveError })}
        </p>
      )}
      {restored && dirty && <p className="side-notice" role="note">{t('side.file.restored')}</p>}
      {saved && !dirty && <p className="side-muted" role="status">{t('side.file.saved')}</p>}
    </>
  );
  const key = `${relative}#${generation}`;
  const editable = !readOnly && (viewer === 'code' || viewer === 'markdown');
  const editor = { initial: draft, onChange: edit, onSave: save };

  let body;
  if (viewer === 'none') body = <p className="side-muted">{file.error ?? t('side.file.noPreview')}</p>;
  else if (viewer === 'pdf' || viewer === 'sheet' || viewer === 'wordText') body = <OfficeDocumentPreview key={key} file={file} kind={viewer} />;
  else if (viewer === 'image') body = <ImageLightbox key={key} file={file} />;
  else if (viewer === 'audio' || viewer === 'video') body = <FileMediaPlayer key={key} file={file} kind={viewer} />;
  else if (readOnly) body = <CodePreview text={baseline} name={file.name} />;
  else if (viewer === 'code') body = <CodeFileEditor key={key} name={file.name} {...editor} />;
  else {
    body = (
      <>
        <div className="side-modes" role="radiogroup" aria-label={t('side.md.mode')}>
          {(['preview', 'rich', 'source'] as const).map((m) => (
            <button key={m} type="button" role="radio" aria-checked={mdMode === m} onClick={() => setMdMode(m)}>
              {t(`side.md.${m}`)}
            </button>
          ))}
        </div>
        {mdMode === 'preview' && <MarkdownPreview text={draft} />}
        {mdMode === 'rich' && <MarkdownTiptapEditor key={key} {...editor} />}
        {mdMode === 'source' && <CodeFileEditor key={key} name={file.name} {...editor} />}
      </>
    );
  }
  return (
    <div className="side-file-body" data-testid="side-file-body">
      <div className="side-file-head">
        <span className="side-file-path" title={file.absolutePath}>{file.relativePath}</span>
        {editable && (
          <button type="button" className="primary" disabled={!dirty || saving} onClick={() => void save(draft)}>
            {saving ? t('side.file.saving') : t('side.file.save')}
          </button>
        )}
      </div>
      {status}
      <Suspense fallback={<p className="side-muted">{t('side.loading')}</p>}>{body}</Suspense>
    </div>
  );
}
