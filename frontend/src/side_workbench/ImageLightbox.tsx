/** An image file fitted to the panel; a click shows it full size over the page, Escape or a click closes it. */
import { useEffect, useState } from 'react';
import DOMPurify from 'dompurify';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { extensionOf, withoutHandlers, type FileRead } from './fileKinds';
import { readBytes } from './filesApi';
import { CopyImageButton } from '../controls/CopyImageButton';

const MIME: Record<string, string> = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', ico: 'image/x-icon', avif: 'image/avif', svg: 'image/svg+xml',
};

/** The image's bytes as a blob; an SVG is sanitised first, so neither its scripts nor its handlers survive. */
export function imageBlob(bytes: Uint8Array, name: string): Blob {
  const ext = extensionOf(name);
  if (ext === 'svg') {
    const clean = DOMPurify.sanitize(withoutHandlers(new TextDecoder().decode(bytes)), { USE_PROFILES: { svg: true, svgFilters: true } });
    return new Blob([clean], { type: MIME.svg });
  }
  return new Blob([bytes as BlobPart], { type: MIME[ext] ?? 'application/octet-stream' });
}

export default function ImageLightbox({ file }: { file: FileRead }) {
  const t = useT();
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [full, setFull] = useState(false);
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  useEffect(() => {
    let cancelled = false;
    let made: string | null = null;
    const bytes = file.text !== null ? Promise.resolve(new TextEncoder().encode(file.text)) : readBytes(file);
    bytes.then(
      (b) => {
        if (cancelled) return;
        made = URL.createObjectURL(imageBlob(b, file.name));
        setBytes(b);
        setUrl(made);
      },
      (e: unknown) => !cancelled && setError(errorText(e)),
    );
    return () => {
      cancelled = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [file]);
  useEffect(() => {
    if (!full) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setFull(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [full]);
  if (error) return <p className="side-error" role="alert">{t('side.office.failed', { error })}</p>;
  if (!url) return <p className="side-muted">{t('side.loading')}</p>;
  return (
    <>
      <button type="button" className="side-image-button" onClick={() => setFull(true)} title={t('side.image.enlarge')}>
        <img src={url} alt={file.name} className="side-image" />
      </button>
      {bytes && extensionOf(file.name) !== 'svg' && <CopyImageButton bytes={bytes} />}
      {full && (
        <div className="side-lightbox" role="dialog" aria-modal="true" aria-label={file.name} onClick={() => setFull(false)}>
          <img src={url} alt={file.name} />
          <button type="button" className="side-lightbox-close" aria-label={t('side.image.close')} onClick={() => setFull(false)}>
            ×
          </button>
        </div>
      )}
    </>
  );
}
