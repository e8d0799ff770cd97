// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { createElement as h } from 'react';
import { MenuFixture } from './menuKeys.fixture';
import { click, focusedName, press, render } from '../testing/dom';

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

function openMenu() {
  view = render(h(MenuFixture));
  const opener = view.container.querySelector<HTMLButtonElement>('[aria-label="opener"]')!;
  opener.focus();
  click(opener);
  return opener;
}

function focusOn(name: string) {
  const el = [...document.querySelectorAll<HTMLElement>('[role="menuitem"], select')].find((e) => (e.getAttribute('aria-label') ?? e.textContent) === name);
  el!.focus();
}

describe('menu keys', () => {
  it.each([
    ['ArrowDown', 'One', 'Four'], // past a disabled and an aria-disabled item
    ['ArrowDown', 'Four', 'Five'], // past the select
    ['ArrowDown', 'Five', 'One'], // round from the last
    ['ArrowUp', 'One', 'Five'], // round from the first
    ['ArrowUp', 'Four', 'One'],
    ['Home', 'Five', 'One'],
    ['End', 'One', 'Five'],
    ['ArrowDown', 'pick', 'pick'], // the select keeps the key
    ['Escape', 'Four', 'opener'], // closes, the focus back on the control
  ])('%s from %s goes to %s', (key, from, to) => {
    const opener = openMenu();
    expect(focusedName()).toBe('One'); // the menu took the focus when it opened
    focusOn(from);
    press(key);
    expect(focusedName()).toBe(to);
    expect(document.querySelector('[role="menu"]') === null).toBe(key === 'Escape');
    if (key === 'Escape') expect(document.activeElement).toBe(opener);
  });
});
