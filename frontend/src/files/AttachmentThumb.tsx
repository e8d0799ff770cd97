import { IconFile, IconFolder, IconMovie } from '@tabler/icons-react';
import { memo, useEffect, useState } from 'react';
import { isImagePath, isVideoPath, mediaUrl } from './mediaApi';
import { mediaImageThumb, mediaVideoPoster } from '../api/media';

/** The small preview of an attachment: a thumbnail of an image, a poster of a video, else an icon. */
export const AttachmentThumb = memo(function AttachmentThumb({ path, isDir }: { path: string; isDir: boolean }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setSrc(null);
    if (isDir) return;
    const made = isImagePath(path)
      ? mediaImageThumb(path).then((r) => r.thumbPath)
      : isVideoPath(path)
        ? mediaVideoPoster(path).then((r) => r.posterPath)
        : null;
    made?.then(
      (p) => live && setSrc(mediaUrl(p)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [path, isDir]);
  if (src) return <img className="attachment-thumb" data-testid="attachment-thumb" src={src} alt="" style={{ height: 28, maxWidth: 56, objectFit: 'cover', borderRadius: 4 }} />;
  if (isDir) return <IconFolder size={16} aria-hidden />;
  return isVideoPath(path) ? <IconMovie size={16} aria-hidden /> : <IconFile size={16} aria-hidden />;
});
