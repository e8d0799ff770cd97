import { useState } from 'react';
import { useT } from '../i18n/react';
import type { MessageKey } from '../i18n/en';
import './onboarding.css';
import { useDialog } from '../ui/overlay';

export const WIZARD_PROFILES = ['read-only', 'workspace', 'devbox', 'strict', 'off'] as const;

/**
 * A project's sandbox profile in two steps: choose with what each profile allows, then review
 * the change before it is applied. Nothing changes until Apply.
 */
export default function SandboxWizard(props: {
  name: string;
  current: string | null;
  trusted: boolean;
  onApply(profile: string | null): void;
  onClose(): void;
}) {
  const { name, current, trusted, onApply, onClose } = props;
  const t = useT();
  const dialogRef = useDialog(onClose);
  const [choice, setChoice] = useState<string>(current ?? '');
  const [reviewing, setReviewing] = useState(false);
  const label = (p: string) => (p ? t(`projectSandbox.${p}` as MessageKey) : t('sandboxWizard.appDefault'));

  return (
    <div className="modal-backdrop" role="presentation" onClick={onClose}>
      <div
        className="modal sandbox-wizard"
        role="dialog"
        aria-label={t('sandboxWizard.title', { name })}
        data-testid="sandbox-wizard"
        onClick={(e) => e.stopPropagation()}
        ref={dialogRef}
      >
        <h3>{t('sandboxWizard.title', { name })}</h3>
        {!trusted ? (
          <p className="form-error">{t('sandboxWizard.needsTrust')}</p>
        ) : !reviewing ? (
          <>
            <p className="muted">{t('sandboxWizard.intro')}</p>
            <p className="small">{t('sandboxWizard.current', { profile: label(current ?? '') })}</p>
            <div className="sandbox-options" role="radiogroup">
              {['', ...WIZARD_PROFILES].map((p) => (
                <label key={p || 'default'} className="sandbox-option">
                  <input type="radio" name="sandbox-profile" value={p} data-testid={`sandbox-choice-${p || 'default'}`} checked={choice === p} onChange={() => setChoice(p)} />
                  <span>
                    <strong>{label(p)}</strong>
                    <br />
                    <span className="muted small">{p ? t(`sandboxWizard.desc.${p}` as MessageKey) : t('sandboxWizard.appDefaultDesc')}</span>
                  </span>
                </label>
              ))}
            </div>
          </>
        ) : (
          <div data-testid="sandbox-review">
            <p>{t('sandboxWizard.reviewBody', { name, from: label(current ?? ''), to: label(choice) })}</p>
            <p className="muted small">{t('sandboxWizard.restartNote')}</p>
            {choice === 'off' && <p className="form-error">{t('sandboxWizard.offWarning')}</p>}
          </div>
        )}
        <div className="form-actions">
          <button type="button" className="secondary" data-testid="sandbox-cancel" onClick={onClose}>
            {t('sandboxWizard.cancel')}
          </button>
          {trusted && reviewing && (
            <button type="button" className="secondary" data-testid="sandbox-back" onClick={() => setReviewing(false)}>
              {t('sandboxWizard.back')}
            </button>
          )}
          {trusted && !reviewing && (
            <button type="button" className="primary" data-testid="sandbox-review-button" disabled={choice === (current ?? '')} onClick={() => setReviewing(true)}>
              {t('sandboxWizard.review')}
            </button>
          )}
          {trusted && reviewing && (
            <button
              type="button"
              className="primary"
              data-testid="sandbox-apply"
              onClick={() => {
                onApply(choice || null);
                onClose();
              }}
            >
              {t('sandboxWizard.apply')}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
