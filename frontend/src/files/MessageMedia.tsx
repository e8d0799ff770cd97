import { errorText } from '../host/errors';
import { IconCopy, IconExternalLink, IconFileCode, IconFolderOpen, IconPlayerPlay } from '@tabler/icons-react';
import { memo, useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import { isImagePath, isVideoPath, mediaServer, mediaServerUrl, mediaUrl, preferredEditor, fileReferences, type Attachment } from './mediaApi';
import { clipboardWriteImagePath, mediaImageThumb, mediaVideoPoster, openInEditor } from '../api/media';
import { pathOpen, pathReveal } from '../api/files';

/** The attachments a stored message carries, when they have the attachment shape. */
export function attachmentsOf(value: unknown): Attachment[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((a: unknown) => {
    const r = a as { path?: unknown; name?: unknown; isDir?: unknown };
    return typeof r?.path === 'string' ? [{ path: r.path, name: typeof r.name === 'string' ? r.name : r.path, isDir: r.isDir === true }] : [];
  });
}

function ImagePreview({ path }: { path: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    mediaImageThumb(path).then(
      (r) => live && setSrc(mediaUrl(r.thumbPath)),
      () => live && setSrc(mediaUrl(path)),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return src ? <img className="message-image" data-testid="message-image" src={src} alt="" style={{ maxWidth: 'min(100%, 360px)', maxHeight: 240, borderRadius: 6 }} /> : null;
}

function VideoPreview({ path }: { path: string }) {
  const t = useT();
  const [poster, setPoster] = useState<string | null>(null);
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    mediaVideoPoster(path).then(
      (r) => live && setPoster(mediaUrl(r.posterPath)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [path]);
  if (src) return <video className="message-video" data-testid="message-video" src={src} poster={poster ?? undefined} controls autoPlay style={{ maxWidth: 'min(100%, 480px)', maxHeight: 320 }} />;
  return (
    <button
      type="button"
      className="video-poster"
      data-testid="video-poster"
      aria-label={t('files.media.play')}
      onClick={() => mediaServer().then((ep) => setSrc(mediaServerUrl(ep, path)), () => setSrc(mediaUrl(path)))}
    >
      {poster ? <img data-testid="video-poster-image" src={poster} alt="" style={{ maxWidth: 'min(100%, 360px)', maxHeight: 240 }} /> : null}
      <IconPlayerPlay size={20} aria-hidden />
    </button>
  );
}

/** A file named in the chat, with the ways to open it. */
export const FileReference = memo(function FileReference({ file, line }: { file: Attachment; line?: number | null }) {
  const t = useT();
  const [error, setError] = useState<string | null>(null);
  const run = (p: Promise<unknown>) => {
    setError(null);
    p.catch((e: unknown) => setError(errorText(e)));
  };
  return (
    <div className="file-reference" data-testid="file-reference">
      {isImagePath(file.path) && <ImagePreview path={file.path} />}
      {isVideoPath(file.path) && <VideoPreview path={file.path} />}
      <div className="file-reference-bar">
        <span className="file-reference-name" title={file.path}>
          {file.name}
        </span>
        <button type="button" className="icon-button" data-testid="open-in-editor" aria-label={t('files.ref.openInEditor')} onClick={() => run(preferredEditor().then((editor) => openInEditor(file.path, line ?? null, editor)))}>
          <IconFileCode size={14} />
        </button>
        <button type="button" className="icon-button" aria-label={t('files.ref.reveal')} onClick={() => run(pathReveal({ path: file.path }))}>
          <IconFolderOpen size={14} />
        </button>
        <button type="button" className="icon-button" aria-label={t('files.ref.open')} onClick={() => run(pathOpen({ path: file.path }))}>
          <IconExternalLink size={14} />
        </button>
        {isImagePath(file.path) && (
          <button type="button" className="icon-button" aria-label={t('files.ref.copyImage')} onClick={() => run(clipboardWriteImagePath(file.path))}>
            <IconCopy size={14} />
          </button>
        )}
      </div>
      {error && <div className="prompt-error small">{error}</div>}
    </div>
  );
});

/** The attachments of one message, previewed. */
export function MessageMedia({ attachments }: { attachments: Attachment[] }) {
  if (attachments.length === 0) return null;
  return (
    <div className="message-media">
      {attachments.map((a) => (
        <FileReference key={a.path} file={a} />
      ))}
    </div>
  );
}

/** The files an answer names, each with its ways to open it. */
export function MessageFileReferences({ text }: { text: string }) {
  const refs = fileReferences(text);
  if (refs.length === 0) return null;
  return (
    <div className="message-media">
      {refs.map((r) => (
        <FileReference key={r.path} file={{ path: r.path, name: r.path.split('/').pop() ?? r.path, isDir: false }} line={r.line} />
      ))}
    </div>
  );
}
