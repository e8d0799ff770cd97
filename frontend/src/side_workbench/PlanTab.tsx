/** The agent's current plan of this chat, as its plan file holds it; refreshed on demand and while the tab shows. */
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import type { AgentPlanSnapshot } from '../host/contract';
import { planSnapshot } from '../api/files';
import MarkdownPreview from './MarkdownPreview';

const REFRESH_MS = 5000;

export default function PlanTab({ sessionId }: { sessionId: string }) {
  const t = useT();
  const [plan, setPlan] = useState<AgentPlanSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(() => {
    planSnapshot(sessionId).then(
      (p) => {
        setPlan(p);
        setError(null);
      },
      (e: unknown) => setError(errorText(e)),
    );
  }, [sessionId]);
  useEffect(() => {
    refresh();
    const timer = window.setInterval(refresh, REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);

  return (
    <div className="side-body side-plan" data-testid="side-plan">
      <div className="side-tree-head">
        <span>{t('side.plan.title')}</span>
        <button type="button" className="link-button" onClick={refresh}>
          {t('side.files.refresh')}
        </button>
      </div>
      {error && <p className="side-error" role="alert">{error}</p>}
      {!plan && !error && <p className="side-muted">{t('side.loading')}</p>}
      {plan && !plan.planBody && <p className="side-muted">{plan.found ? t('side.plan.empty') : t('side.plan.none')}</p>}
      {plan?.planModeState && <p className="side-muted">{t('side.plan.state', { state: plan.planModeState })}</p>}
      {plan?.awaitingPlanApproval && <p className="side-notice" role="note">{t('side.plan.awaiting')}</p>}
      {plan?.planBody && <MarkdownPreview text={plan.planBody} />}
    </div>
  );
}
