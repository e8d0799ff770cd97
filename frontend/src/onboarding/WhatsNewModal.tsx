import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
import { RELEASE_NOTES } from './releaseNotes';
import './onboarding.css';
import { useDialog } from '../ui/overlay';

const SECTIONS = ['added', 'changed', 'fixed'] as const;

/** The notes of this version: what was added, changed and fixed. */
export default function WhatsNewModal({ onClose }: { onClose(): void }) {
  const t = useT();
  const dialogRef = useDialog(onClose);
  const notes = RELEASE_NOTES;
  const any = SECTIONS.some((s) => notes[s].length > 0);
  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal whats-new"
        role="dialog"
        aria-label={t('whatsNew.title', { version: notes.version })}
        data-testid="whats-new"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('whatsNew.title', { version: notes.version })}</h3>
        {!any && <p className="muted">{t('whatsNew.none')}</p>}
        {SECTIONS.filter((s) => notes[s].length > 0).map((s) => (
          <section key={s} data-testid={`whats-new-${s}`}>
            <h4>{t(`whatsNew.${s}` as MessageKey)}</h4>
            <ul>
              {notes[s].map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </section>
        ))}
        <div className="form-actions">
          <button type="button" className="primary" autoFocus data-testid="whats-new-close" onClick={onClose}>
            {t('whatsNew.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
