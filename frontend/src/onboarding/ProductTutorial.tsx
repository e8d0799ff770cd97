import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../i18n/react';
import { useLayer } from '../ui/overlay';
import { moveTour, TOUR_STEPS, type TourMove, type TourStep } from './tourSteps';
import './onboarding.css';

const GAP = 24;

// what a step points at: its anchor where the window shows it, else its fallback
function pointedAt(step: TourStep): HTMLElement | null {
  for (const selector of [step.anchor, step.fallback]) {
    const el = selector ? document.querySelector<HTMLElement>(selector) : null;
    const r = el?.getBoundingClientRect();
    if (el && r && r.width > 0 && r.right > 0 && r.left < window.innerWidth && r.bottom > 0 && r.top < window.innerHeight) return el;
  }
  return null;
}

/** The product tour: one card per step, pointing at the part of the workbench it explains. */
export default function ProductTutorial({ onEnd }: { onEnd(how: 'done' | 'skipped'): void }) {
  const t = useT();
  const [step, setStep] = useState(0);
  const current = TOUR_STEPS[step]!;
  const last = step === TOUR_STEPS.length - 1;

  const card = useRef<HTMLDivElement | null>(null);
  // the control focused before the tour, focused again when it ends
  const [opener] = useState(() => document.activeElement);
  const [atTop, setAtTop] = useState(false);

  useEffect(() => {
    const target = pointedAt(current);
    target?.classList.add('tour-highlight');
    return () => target?.classList.remove('tour-highlight');
  }, [current]);

  // the card stands in a corner where it does not cover what the step points at
  useLayoutEffect(() => {
    const target = pointedAt(current);
    const own = card.current;
    if (!target || !own) return setAtTop(false);
    const a = target.getBoundingClientRect();
    const height = own.offsetHeight;
    const width = own.offsetWidth;
    const left = window.innerWidth - GAP - width;
    const covers = (top: number) => a.right > left && a.left < left + width && a.bottom > top && a.top < top + height;
    setAtTop(covers(window.innerHeight - GAP - height) && !covers(GAP));
  }, [current]);

  useEffect(
    () => () => {
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected;
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    },
    [opener],
  );

  const move = (m: TourMove) => {
    const next = moveTour(step, m);
    if (typeof next === 'number') setStep(next);
    else onEnd(next.end);
  };
  // the card is the page's top layer while it shows: Escape ends the tour before it closes what
  // lies under the card (the open drawer of a narrow window), and Tab is not held in that drawer;
  // a click elsewhere leaves the tour open, as the user looks at what a step points at
  useLayer('popover', () => move('skip'), card, undefined, false);

  return (
    <div
      className="tour-card"
      role="dialog"
      aria-label={t('tutorial.label')}
      data-testid="product-tour"
      data-step={current.id}
      ref={card}
      style={atTop ? { right: GAP, top: GAP } : { right: GAP, bottom: GAP }}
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
