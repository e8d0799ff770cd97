// @vitest-environment jsdom
import { afterEach, expect, it, vi } from 'vitest';
import { act, createElement as h } from 'react';
import PetApp from './PetApp';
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
