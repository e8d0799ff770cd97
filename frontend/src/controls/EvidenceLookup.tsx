import { useState } from 'react';
import type { EvidenceItem } from '../host/contract';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { agoraEvidenceGet } from '../api/diagnostics';

/** The ids in a pasted text: split at spaces, commas and line breaks, each once, in the order given. */
export function evidenceIds(text: string): string[] {
  return [...new Set(text.split(/[\s,]+/).filter(Boolean))];
}

/** In the evidence panel: the stored posts with the ids a quote pack or a note names. */
export function EvidenceLookup() {
  const t = useT();
  const [text, setText] = useState('');
  const [items, setItems] = useState<EvidenceItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const look = () => {
    const ids = evidenceIds(text);
    if (ids.length === 0) return;
    setError(null);
    agoraEvidenceGet({ ids }).then(setItems, (e: unknown) => setError(errorText(e)));
  };
  return (
    <div data-testid="evidence-lookup">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          look();
        }}
      >
        <input aria-label={t('controls.evidenceIds')} placeholder={t('controls.evidenceIds')} data-testid="evidence-lookup-ids" value={text} onChange={(e) => setText(e.target.value)} />
        <button type="submit" disabled={evidenceIds(text).length === 0} data-testid="evidence-lookup-run">
          {t('controls.evidenceLookup')}
        </button>
      </form>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {items && items.length === 0 && <p className="muted" data-testid="evidence-lookup-none">{t('controls.evidenceNone')}</p>}
      {items && items.length > 0 && (
        <ul className="evidence-list">
          {items.map((item) => (
            <li key={item.evidenceId} data-testid="evidence-lookup-item">
              <strong>@{item.author ?? '?'}</strong> <span className="muted small">{item.evidenceId}</span>
              <div>{item.text ?? ''}</div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
