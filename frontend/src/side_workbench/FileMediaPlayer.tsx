import { useEffect, useState } from 'react';
import { mediaServerUrl, mediaUrl } from '../files/mediaApi';
import { mediaServerEndpoint, mediaVideoPoster } from '../api/media';
import type { FileRead } from './fileKinds';

/**
 * Audio and video of the project played in the file tab: audio through the media scheme, video
 * through the loopback media server (its ranges let the player seek), with the poster frame.
 */
export default function FileMediaPlayer({ file, kind }: { file: FileRead; kind: 'audio' | 'video' }) {
  const path = file.absolutePath;
  const [src, setSrc] = useState<string | null>(kind === 'audio' ? mediaUrl(path) : null);
  const [poster, setPoster] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (kind !== 'video') return;
    let live = true;
    mediaServerEndpoint().then(
      (endpoint) => live && setSrc(mediaServerUrl(endpoint, path)),
      () => live && setSrc(mediaUrl(path)),
    );
    mediaVideoPoster(path).then(
      (r) => live && setPoster(mediaUrl(r.posterPath)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [kind, path]);
  if (!src) return null;
  if (kind === 'audio') return <audio className="side-media" data-testid="side-audio" src={src} controls preload="metadata" />;
  return <video className="side-media" data-testid="side-video" src={src} poster={poster} controls preload="metadata" style={{ maxWidth: '100%' }} />;
}
