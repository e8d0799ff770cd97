import type { MessageKey } from '../i18n/en';

export interface TourStep {
  id: string;
  title: MessageKey;
  body: MessageKey;
  /** The element the step points at; none for a step about the whole workbench. */
  anchor?: string;
  /** What the step points at while the anchor is out of the window (the sidebar as a closed drawer). */
  fallback?: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: 'sidebar', title: 'tutorial.sidebar.title', body: 'tutorial.sidebar.body', anchor: '.sidebar', fallback: '.drawer-toggle' },
  { id: 'composer', title: 'tutorial.composer.title', body: 'tutorial.composer.body', anchor: '[data-testid="composer-input"]' },
  { id: 'prompts', title: 'tutorial.prompts.title', body: 'tutorial.prompts.body' },
  { id: 'palette', title: 'tutorial.palette.title', body: 'tutorial.palette.body' },
  { id: 'settings', title: 'tutorial.settings.title', body: 'tutorial.settings.body' },
];

export type TourMove = 'next' | 'back' | 'skip' | 'done';

/** The step after a move: a number, or 'end' with how the tour ended. */
export function moveTour(step: number, move: TourMove, count = TOUR_STEPS.length): number | { end: 'done' | 'skipped' } {
  if (move === 'skip') return { end: 'skipped' };
  if (move === 'done') return { end: 'done' };
  if (move === 'back') return Math.max(0, step - 1);
  return step + 1 >= count ? { end: 'done' } : step + 1;
}
