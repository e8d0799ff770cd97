import { useEffect, useState } from 'react';
import { useT } from '../i18n/react';
import { moveTour, TOUR_STEPS, type TourMove } from './tourSteps';
import './onboarding.css';

/** The product tour: one card per step, pointing at the part of the workbench it explains. */
export default function ProductTutorial({ onEnd }: { onEnd(how: 'done' | 'skipped'): void }) {
  const t = useT();
  const [step, setStep] = useState(0);
  const current = TOUR_STEPS[step]!;
  const last = step === TOUR_STEPS.length - 1;

  useEffect(() => {
    const target = current.anchor ? document.querySelector<HTMLElement>(current.anchor) : null;
    target?.classList.add('tour-highlight');
    return () => target?.classList.remove('tour-highlight');
  }, [current.anchor]);

  const move = (m: TourMove) => {
    const next = moveTour(step, m);
    if (typeof next === 'number') setStep(next);
    else onEnd(next.end);
  };

  return (
    <div
      className="tour-card"
      role="dialog"
      aria-label={t('tutorial.label')}
      data-testid="product-tour"
      data-step={current.id}
      style={{ right: 24, bottom: 24 }}
      onKeyDown={(e) => e.key === 'Escape' && move('skip')}
    >
      <span className="muted small">{t('tutorial.step', { n: step + 1, count: TOUR_STEPS.length })}</span>
      <h3>{t(current.title)}</h3>
      <p>{t(current.body)}</p>
      <div className="tour-actions">
        <button type="button" className="link-button" data-testid="tour-skip" onClick={() => move('skip')}>
          {t('tutorial.skip')}
        </button>
        <span className="spacer" />
        {step > 0 && (
          <button type="button" className="secondary" data-testid="tour-back" onClick={() => move('back')}>
            {t('tutorial.back')}
          </button>
        )}
        <button type="button" className="primary" autoFocus data-testid={last ? 'tour-done' : 'tour-next'} onClick={() => move(last ? 'done' : 'next')}>
          {last ? t('tutorial.done') : t('tutorial.next')}
        </button>
      </div>
    </div>
  );
}
