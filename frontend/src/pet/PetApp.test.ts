// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { act, createElement as h } from 'react';
import PetApp, { focusLine, gaze } from './PetApp';
import { focusedName, press, render, settle } from '../testing/dom';

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

it('the pet menu takes the focus, goes round with the arrows and closes on Escape', async () => {
  // no host here: the pet's calls fail and say so
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  view = render(h(PetApp));
  await settle();
  const mark = document.querySelector<HTMLElement>('[data-testid="pet-mark"]')!;
  act(() => {
    mark.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  });
  expect(focusedName()).toBe('Pet settings…');
  press('ArrowUp');
  expect(focusedName()).toBe('Hide the pet');
  press('ArrowDown');
  expect(focusedName()).toBe('Pet settings…');
  press('End');
  press('ArrowUp');
  expect(focusedName()).toBe('Hide the main window');
  press('Escape');
  expect(document.querySelector('[data-testid="pet-menu"]')).toBeNull();
});

it('looks towards the pointer, further the further it is, and says what is in focus', () => {
  expect(gaze(null, 4)).toEqual({ x: 0, y: 0 });
  expect(gaze({ dx: 1000, dy: 0, localR: 66 }, 4)).toEqual({ x: 4, y: 0 });
  expect(gaze({ dx: 0, dy: -1000, localR: 66 }, 4)).toEqual({ x: 0, y: -4 });
  expect(gaze({ dx: -33, dy: 0, localR: 66 }, 4)).toEqual({ x: -1, y: 0 });
  expect(gaze({ dx: null, dy: null, localR: null }, 4)).toEqual({ x: 0, y: 0 });
  expect(focusLine({ kind: 'viewed', sessionId: 's', title: 'Fix the parser', toolTitle: 'Run tests' })).toBe('Fix the parser · Run tests');
  expect(focusLine({ kind: 'none' })).toBeNull();
  expect(focusLine({ kind: 'viewed', title: '  ' })).toBeNull();
});
