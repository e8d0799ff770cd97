/** The plan bar above the composer: the agent's plan, its review, and the bar's stored chrome. */
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { IconX } from '@tabler/icons-react';
import { openExternalUrl, sessionPlanChromeGet, sessionPlanChromeSet, sessionResolvePlan } from '../api/session';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { useT } from '../i18n/react';
import { useWatchOnly } from '../mirror/watchOnly';
import { WatchOnlyNote } from './Prompts';
import { DEFAULT_PLAN_TITLE, changedChrome, chromeOfRecord, recordOfChrome, recordPatch, type ChromeChange } from './planChrome';
import { Markdown } from './Markdown';
import { bodyBesideSteps } from './planCard';
import { planFeedback } from './prompts';
import type { Action, PlanRecord } from './sessionStore';

/** A plan's title; the one a plan gets when its agent names none is said in the reader's words,
 * and says it is ready for review only while the agent waits for one (not while the plan is still
 * being written, nor after its turn was stopped). */
function shownPlanTitle(plan: PlanRecord, t: ReturnType<typeof useT>): string {
  if (plan.title !== DEFAULT_PLAN_TITLE) return plan.title;
  return plan.waiting && plan.rpcId != null ? t('planBar.defaultTitle') : t('planBar.soFarTitle');
}

/** Reads the bar the host stored for a session the page has no plan of yet. */
function useRestoredPlan(sessionId: string | null, known: boolean, dispatch: (a: Action) => void) {
  useEffect(() => {
    if (!sessionId || known) return;
    let live = true;
    sessionPlanChromeGet({ sessionId }).then(
      (stored) => {
        if (live && stored) dispatch({ type: 'plan_restore', sessionId, record: recordOfChrome(stored) });
      },
      () => {
        // no stored bar to show: the chat works without it
      },
    );
    return () => {
      live = false;
    };
  }, [sessionId, known, dispatch]);
}

async function storeChrome(sessionId: string, plan: PlanRecord, change: ChromeChange) {
  const stored = await sessionPlanChromeGet({ sessionId });
  await sessionPlanChromeSet({ sessionId, chrome: changedChrome(stored ?? chromeOfRecord(plan), change) });
}

/** The viewed chat's plan bar: shown, folded into a chip while it waits, or closed. */
export function PlanBarSlot({
  sessionId,
  plan,
  busy,
  dispatch,
  onDone,
  onFailed,
}: {
  sessionId: string | null;
  plan: PlanRecord | undefined;
  /** Whether a turn of the viewed chat runs; null while its state is not known yet (just after a reload). */
  busy: boolean | null;
  dispatch(action: Action): void;
  onDone(decision: 'approved' | 'cancelled'): void;
  onFailed(text: string): void;
}) {
  const t = useT();
  useRestoredPlan(sessionId, plan !== undefined, dispatch);
  const change = (what: ChromeChange) => {
    if (!sessionId || !plan) return;
    dispatch({ type: 'plan_chrome', sessionId, patch: recordPatch(plan, what) });
    // A host that keeps no plan bar (a phone's link) keeps the change on this page alone.
    if (!hostServes('session_plan_chrome_set')) return;
    storeChrome(sessionId, plan, what).catch((e: unknown) => onFailed(t('controls.plan.saveFailed', { error: errorText(e) })));
  };
  const answerable = !!plan && plan.waiting && plan.rpcId != null;
  // The bar belongs to the turn it came in: once that turn has ended and a later one starts, it
  // leaves the composer, here and in the stored chrome. (A message sent into the running turn
  // starts none: a review the agent waits on stays.)
  const shownInTurn = useRef<{ session: string; ended: boolean } | null>(null);
  const changeRef = useRef(change);
  useLayoutEffect(() => {
    changeRef.current = change;
  });
  const visible = !!sessionId && !!plan?.visible;
  useEffect(() => {
    if (!visible || !sessionId) {
      shownInTurn.current = null;
      return;
    }
    // A chat whose state is still loading neither ended nor started a turn: a bar restored after
    // a reload waits for it rather than reading the state's arrival as a new turn.
    if (busy === null) return;
    const seen = shownInTurn.current;
    if (!seen || seen.session !== sessionId) {
      shownInTurn.current = { session: sessionId, ended: !busy };
      return;
    }
    if (!busy) {
      seen.ended = true;
      return;
    }
    if (!seen.ended) return;
    shownInTurn.current = null;
    changeRef.current('leave');
  }, [visible, sessionId, busy]);
  if (!sessionId || !plan?.visible) return null;
  if (answerable && plan.dismissed) {
    return (
      <button type="button" className="question-chip plan-chip" data-testid="plan-chip" onClick={() => change('unfold')}>
        {t('controls.plan.chip', { title: shownPlanTitle(plan, t) })}
      </button>
    );
  }
  return (
    <PlanBar
      sessionId={sessionId}
      plan={plan}
      onDone={(decision) => {
        dispatch({ type: 'plan_hide', sessionId, rpcId: plan.rpcId });
        onDone(decision);
      }}
      onFailed={onFailed}
      onFold={answerable ? () => change('fold') : () => change('close')}
    />
  );
}

export function PlanBar({
  sessionId,
  plan,
  onDone,
  onFailed,
  onFold,
}: {
  sessionId: string;
  plan: PlanRecord;
  onDone(decision: 'approved' | 'cancelled'): void;
  onFailed(text: string): void;
  /** Folds a waiting bar into a chip, or closes one that waits for nothing. */
  onFold(): void;
}) {
  const t = useT();
  const watchOnly = useWatchOnly();
  const [feedback, setFeedback] = useState('');
  const [asking, setAsking] = useState(false);
  const answerable = plan.waiting && plan.rpcId != null;
  const resolve = (decision: 'approved' | 'cancelled') => {
    if (plan.rpcId == null) return;
    sessionResolvePlan({
      decision,
      rpcId: plan.rpcId,
      sessionId,
      feedback: decision === 'cancelled' ? planFeedback(feedback) : null,
    }).then(
      () => onDone(decision),
      (e: unknown) => onFailed(errorText(e)),
    );
  };
  const foldLabel = answerable ? t('controls.plan.fold') : t('controls.plan.close');
  // the text is Markdown; the steps the card lists below it are not said twice
  const body = bodyBesideSteps(plan.body, plan.entries);
  const openLink = (url: string) => void openExternalUrl(url).catch((e: unknown) => onFailed(errorText(e)));
  return (
    <section className="prompt plan-bar" data-testid="plan-bar">
      <header>
        <span className="badge">{t('chat.plan')}</span>
        <strong>{shownPlanTitle(plan, t)}</strong>
        <button type="button" className="icon-button plan-fold" data-testid="plan-fold" aria-label={foldLabel} title={foldLabel} onClick={onFold}>
          <IconX size={14} aria-hidden />
        </button>
      </header>
      {body && (
        <div className="plan-body" data-testid="plan-body">
          <Markdown text={body} onOpenLink={openLink} />
        </div>
      )}
      {plan.entries.length > 0 && (
        <ol className="plan-entries">
          {plan.entries.map((e, i) => (
            <li key={i} className={`plan-${e.status}`}>
              {e.content}
            </li>
          ))}
        </ol>
      )}
      {!answerable && (plan.rpcId != null || plan.stale) && (
        <p className="muted small" data-testid="plan-not-waiting">
          {t('controls.plan.notWaiting')}
        </p>
      )}
      {asking && (
        <textarea
          rows={2}
          placeholder={t('planBar.feedbackPlaceholder')}
          value={feedback}
          onChange={(e) => setFeedback(e.target.value)}
        />
      )}
      {answerable && watchOnly && <WatchOnlyNote />}
      {answerable && (
        <div className="prompt-actions">
          <button type="button" className="primary" disabled={watchOnly} onClick={() => resolve('approved')}>
            {t('planBar.approve')}
          </button>
          <button type="button" className="secondary" disabled={watchOnly} onClick={() => (asking ? resolve('cancelled') : setAsking(true))}>
            {t('planBar.requestChanges')}
          </button>
        </div>
      )}
    </section>
  );
}
