import { useT } from '../i18n/react';
import { useLoaded } from '../settings/useLoaded';
import type { ProcessBudgetSnapshot } from './doctorModel';

/** The process budget shown in Settings › Runtime › Pool. */
export function ProcessBudget() {
  const t = useT();
  const { data: snap, error, reload } = useLoaded<ProcessBudgetSnapshot>('process_budget_snapshot', {});
  return (
    <section data-testid="process-budget">
      <h4>{t('budget.title')}</h4>
      {error && <p className="error" role="alert">{error}</p>}
      {snap && (
        <p data-testid="process-budget-summary">
          {t('budget.summary', {
            totalWarm: snap.totalWarm,
            live: snap.live,
            background: snap.background,
            parked: snap.parked,
            maxConcurrent: snap.maxConcurrent,
            idleMinutes: snap.idleMinutes,
          })}
        </p>
      )}
      <button onClick={reload} data-testid="process-budget-refresh">
        {t('budget.refresh')}
      </button>
    </section>
  );
}
