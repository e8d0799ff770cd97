import { useSessionTitles } from './useSessionTitles';
import { useT } from '../i18n/react';
import { useLoaded } from '../ui/useLoaded';
import { chatLabel } from './doctorModel';
import { processBudgetSnapshot } from '../api/diagnostics';

/** The process budget of Settings › Runtime › Pool: how many agents are warm and the limits. */
export function ProcessBudget() {
  const t = useT();
  const { data: snap, error, reload } = useLoaded(processBudgetSnapshot, {});
  const ids = snap ? [...snap.liveSessionIds, ...snap.backgroundSessionIds, ...snap.parkedSessionIds] : [];
  // The chats are named by their titles from the session index (read again with each snapshot).
  const titles = useSessionTitles(snap);
  return (
    <section data-testid="process-budget">
      <h4>{t('budget.title')}</h4>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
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
      {ids.length > 0 && titles !== null && (
        <p className="muted" data-testid="process-budget-sessions" title={ids.join(', ')}>
          {t('budget.sessions', { ids: ids.map((id) => chatLabel(titles, id)).join(', ') })}
        </p>
      )}
      <button onClick={reload} data-testid="process-budget-refresh">
        {t('budget.refresh')}
      </button>
    </section>
  );
}
