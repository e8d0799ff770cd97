import { describe, expect, it } from 'vitest';
import en from '../i18n/en';
import { moveTour, TOUR_STEPS } from './tourSteps';

describe('tour steps', () => {
  it.each([
    [0, 'next', 1],
    [0, 'back', 0],
    [3, 'back', 2],
    [TOUR_STEPS.length - 1, 'next', { end: 'done' }],
    [2, 'skip', { end: 'skipped' }],
    [TOUR_STEPS.length - 1, 'done', { end: 'done' }],
  ] as const)('from %i, %s goes to %j', (step, move, expected) => {
    expect(moveTour(step, move)).toEqual(expected);
  });

  it('has a text for every title and body', () => {
    for (const s of TOUR_STEPS) expect([en[s.title], en[s.body]].every(Boolean)).toBe(true);
  });
});
