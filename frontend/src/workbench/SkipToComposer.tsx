import { useT } from '../i18n/react';
import './skipToComposer.css';

/** The page's first stop for the keyboard: a link, seen only while focused, to the message box. */
export function SkipToComposer() {
  const t = useT();
  return (
    <a
      className="skip-to-composer"
      href="#composer"
      data-testid="skip-to-composer"
      onClick={(event) => {
        event.preventDefault();
        const input = document.querySelector<HTMLElement>('[data-testid="composer-input"]');
        input?.focus();
        input?.scrollIntoView({ block: 'nearest' });
      }}
    >
      {t('layout.skipToComposer')}
    </a>
  );
}
