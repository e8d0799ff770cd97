import { IconX } from '@tabler/icons-react';
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type DragEvent } from 'react';
import { clipboardPasteImage, pathsClassify } from '../api/media';
import { AttachmentThumb } from '../files/AttachmentThumb';
import { attachBlob, attachFailureWords, onWindowDrop, type Attachment } from '../files/mediaApi';
import type { ClassifiedPath } from '../host/contract';
import { useFormats, useT } from '../i18n/react';
import { setDraftAttachments } from '../ui/composerDrafts';
import { pickFilesToAttach } from './pageChooser';

/**
 * The ways files reach the draft `draftOf` (pasted, dropped on the composer or the window, picked),
 * and the failure of the last one, which is told in the chat it was meant for.
 */
export function useDraftAttaching(draftOf: string, projectId: string | null) {
  const t = useT();
  const formats = useFormats();
  const [failed, setFailed] = useState<{ of: string; error: string } | null>(null);
  // Files go to the draft of the chat shown when they were given, also when the host answers
  // after another chat is shown.
  const attachTo = useCallback(
    (of: string) => {
      const added = (entries: ClassifiedPath[]) => {
        const usable = entries.filter((e) => e.exists);
        if (usable.length === 0) return;
        setDraftAttachments(of, (list) => {
          const next = [...list];
          for (const e of usable) if (!next.some((a) => a.path === e.path)) next.push({ path: e.path, name: e.name, isDir: e.isDir });
          return next;
        });
      };
      const fail = (e: unknown) => setFailed({ of, error: attachFailureWords(t, formats.number, e) });
      return {
        added,
        fail,
        paths(paths: string[]) {
          if (paths.length > 0) pathsClassify(paths).then(added, fail);
        },
        blobs(files: File[]) {
          for (const f of files) attachBlob(f, f.name || null).then((saved) => added([saved]), fail);
        },
      };
    },
    [t, formats],
  );
  const shownDraft = useRef(draftOf);
  useEffect(() => {
    shownDraft.current = draftOf;
  }, [draftOf]);
  // files dropped anywhere on the window arrive as the desktop's list of paths
  useEffect(() => onWindowDrop((paths) => attachTo(shownDraft.current).paths(paths)), [attachTo]);

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const to = attachTo(draftOf);
    const files = Array.from(event.clipboardData?.files ?? []);
    const images = files.filter((f) => f.type.startsWith('image/'));
    if (images.length > 0) {
      event.preventDefault();
      setFailed(null);
      to.blobs(images);
      return;
    }
    // an image the page cannot read as bytes is read by the host from the pasteboard
    const types = Array.from(event.clipboardData?.types ?? []);
    if (types.some((t) => t.startsWith('image/')) && files.length === 0) {
      event.preventDefault();
      clipboardPasteImage().then((saved) => saved && to.added([saved]), to.fail);
    }
  };
  const onDrop = (event: DragEvent<HTMLFormElement>) => {
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    event.preventDefault();
    setFailed(null);
    attachTo(draftOf).blobs(files);
  };
  const pick = () => {
    const to = attachTo(draftOf);
    setFailed(null);
    pickFilesToAttach(t('fileChooser.attachTitle'), projectId).then((paths) => paths && to.paths(paths), to.fail);
  };
  return { error: failed?.of === draftOf ? failed.error : null, clearError: () => setFailed(null), onPaste, onDrop, pick };
}

/** The draft's files as chips, and why the last one could not be attached. */
export function AttachmentChips({ attachments, error, onRemove }: { attachments: Attachment[]; error: string | null; onRemove(path: string): void }) {
  const t = useT();
  if (attachments.length === 0 && !error) return null;
  return (
    <div className="composer-attachments" data-testid="composer-attachments">
      {attachments.map((a) => (
        <span key={a.path} className="chip attachment-chip" data-testid="attachment-chip" title={a.path}>
          <AttachmentThumb path={a.path} isDir={a.isDir} />
          <span className="attachment-name">{a.name}</span>
          <button type="button" className="icon-button" aria-label={t('files.attach.remove', { name: a.name })} onClick={() => onRemove(a.path)}>
            <IconX size={12} />
          </button>
        </span>
      ))}
      {error && <span className="prompt-error">{t('files.attach.failed', { error })}</span>}
    </div>
  );
}
