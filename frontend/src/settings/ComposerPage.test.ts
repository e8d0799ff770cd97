// @vitest-environment jsdom
import { act, createElement as h } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ComposerPage, rowsOf } from './ComposerPage';
import { render, settle } from '../testing/dom';

vi.mock('../api/settings', () => ({
  readSettings: () => Promise.resolve({ composerPrefsScope: 'global' }),
  patchSettings: () => Promise.resolve(),
}));

/** Types `value` into a field the way the browser reports it to React. */
function typeInto(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  localStorage.clear();
});

describe('rows of the empty message box', () => {
  it.each([
    ['3', 3],
    [' 12 ', 12],
    ['20', 20],
    ['', null],
    ['0', null],
    ['21', null],
    ['2.5', null],
    ['-1', null],
  ])('%j reads as %j', (text, rows) => {
    expect(rowsOf(text)).toBe(rows);
  });

  it('keeps what is typed on the way to a number, says what it takes and keeps only a number in range', async () => {
    view = render(h(ComposerPage));
    await settle();
    const field = view.container.querySelector<HTMLInputElement>('[data-testid="composer-min-rows"]')!;
    const note = () => view!.container.querySelector('[data-testid="composer-min-rows-note"]');
    const stored = () => localStorage.getItem('vorrel.composerMinRows');
    act(() => field.focus());
    expect(field.value).toBe('3');

    typeInto(field, '');
    expect(field.value).toBe('');
    expect(note()?.textContent).toContain('1');
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(stored()).toBeNull();

    typeInto(field, '12');
    expect(field.value).toBe('12');
    expect(note()).toBeNull();
    expect(stored()).toBe('12');

    typeInto(field, '25');
    expect(field.value).toBe('25');
    expect(note()).not.toBeNull();
    expect(stored()).toBe('12');

    act(() => field.blur());
    expect(field.value).toBe('12');
    expect(note()).toBeNull();
  });
});
