import { useT } from '../i18n/react';

export function AutomationsPage({ onBack }: { onBack(): void }) {
  const t = useT();
  return (
    <main className="pane" data-testid="automations-pane">
      <h2>{t('automations.title')}</h2>
      <p>{t('automations.placeholder')}</p>
      <p className="muted">{t('automations.notYet')}</p>
      <div className="form-actions">
        <button type="button" className="primary" data-testid="pane-back" onClick={onBack}>
          {t('pane.backToChat')}
        </button>
      </div>
    </main>
  );
}
