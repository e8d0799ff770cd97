import { useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { clipboardWriteImage } from '../api/files';

/** The bytes as Base64, in pieces small enough for `String.fromCharCode`. */
export function bytesBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Under an image of the file tab: put the image itself on the clipboard. */
export function CopyImageButton({ bytes }: { bytes: Uint8Array }) {
  const t = useT();
  const [note, setNote] = useState<{ ok: boolean; text: string } | null>(null);
  const copy = () =>
    void clipboardWriteImage({ bytesBase64: bytesBase64(bytes) }).then(
      () => setNote({ ok: true, text: t('controls.imageCopied') }),
      (e: unknown) => setNote({ ok: false, text: errorText(e) }),
    );
  return (
    <div className="form-actions">
      <button type="button" className="link-button" data-testid="image-copy" onClick={copy}>
        {t('controls.copyImage')}
      </button>
      {note && (
        <span className={note.ok ? 'muted small' : 'form-error'} role={note.ok ? 'status' : 'alert'} data-testid="image-copy-note">
          {note.text}
        </span>
      )}
    </div>
  );
}
