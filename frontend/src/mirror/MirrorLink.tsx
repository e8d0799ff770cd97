import { useEffect, useState } from 'react';
import QRCode from 'qrcode';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';

interface Props {
  /** The link shown; null while the mirror offers none. */
  link: string | null;
  /** The link a phone can open; null when the mirror is reached only from this machine. */
  phone: string | null;
  onProblem(text: string): void;
}

/** The mirror's link with its copy button, and its QR code for a phone. */
export function MirrorLink({ link, phone, onProblem }: Props) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const [qr, setQr] = useState<{ link: string; svg: string } | null>(null);
  // the QR code is for a phone: it encodes only a link a phone can open, never this machine's own address
  useEffect(() => {
    if (!phone) return;
    let current = true;
    QRCode.toString(phone, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' }).then(
      (svg) => current && setQr({ link: phone, svg }),
      () => current && setQr(null),
    );
    return () => {
      current = false;
    };
  }, [phone]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  if (!link) return null;
  const copy = () =>
    void navigator.clipboard.writeText(link).then(
      () => setCopied(true),
      (e: unknown) => onProblem(errorText(e)),
    );
  return (
    <div className="mirror-link">
      <p>
        <code data-testid="mirror-link">{link}</code>{' '}
        <button type="button" className="secondary" data-testid="mirror-copy" onClick={copy}>
          {copied ? t('mirror.copied') : t('mirror.copy')}
        </button>
      </p>
      {!phone && (
        <p className="muted" data-testid="mirror-qr-local">
          {t('mirror.qrLocalOnly')}
        </p>
      )}
      {phone && qr?.link === phone && (
        <div
          className="mirror-qr"
          data-testid="mirror-qr"
          role="img"
          aria-label={t('mirror.qr')}
          style={{ width: 200, height: 200, background: '#fff' }}
          dangerouslySetInnerHTML={{ __html: qr.svg }}
        />
      )}
    </div>
  );
}
