import { useT } from './i18n/react';

/** The start-up gate: the same mark and texts as the static splash of the entry document. */
export function BootGate() {
  const t = useT();
  return (
    <div className="boot-gate" role="status" aria-live="polite" data-testid="setup-booting">
      <div className="boot-column">
        <div className="boot-logo">
          <svg width="44" height="44" viewBox="0 0 44 44" fill="none" aria-hidden="true">
            <path d="M9 11 L22 34 L35 11" stroke="currentColor" strokeWidth="4.5" strokeLinecap="round" strokeLinejoin="round" />
            <circle cx="22" cy="11" r="3" fill="currentColor" />
          </svg>
        </div>
        <h1 className="boot-title">{t('setup.title')}</h1>
        <p className="boot-subtitle">{t('setup.detecting')}</p>
      </div>
    </div>
  );
}
