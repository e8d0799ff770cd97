// The keys of a pop-up menu (role="menu"): the arrows go round its enabled items, Home and End go
// to the ends. Escape and the return of the focus to the menu's control are the layer's
// (ui/overlay.tsx); Tab keeps moving through the page as it always did.
import type { KeyboardEvent } from 'react';

const ITEM = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

function enabled(el: HTMLElement): boolean {
  return !el.matches(':disabled') && el.getAttribute('aria-disabled') !== 'true';
}

/** The items of `menu` the keys stop at: its own (not those of a menu inside it), enabled ones. */
export function menuItems(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(ITEM)].filter((el) => el.closest('[role="menu"]') === menu && enabled(el));
}

/** Where `key` takes the focus from `current` among `items` (wrapping round), or null for a key a menu leaves alone. */
export function menuKeyTarget<T>(key: string, items: readonly T[], current: T | null): T | null {
  const n = items.length;
  if (n === 0) return null;
  const at = current === null ? -1 : items.indexOf(current);
  switch (key) {
    case 'ArrowDown':
      return items[at < 0 ? 0 : (at + 1) % n] ?? null;
    case 'ArrowUp':
      return items[at < 0 ? n - 1 : (at - 1 + n) % n] ?? null;
    case 'Home':
      return items[0] ?? null;
    case 'End':
      return items[n - 1] ?? null;
    default:
      return null;
  }
}

/**
 * The menu element's keydown handler. A control inside the menu that is not one of its items (a
 * select, a field) keeps its own use of the arrows.
 */
export function onMenuKeyDown(event: KeyboardEvent<HTMLElement>) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const menu = event.currentTarget;
  const from = event.target instanceof HTMLElement ? event.target : null;
  if (from !== menu && !(from?.matches(ITEM) && from.closest('[role="menu"]') === menu)) return;
  const items = menuItems(menu);
  const next = menuKeyTarget(event.key, items, from === menu ? null : from);
  if (!next) return;
  event.preventDefault();
  next.focus();
}

/** Puts the focus on the first enabled item of a menu that has just opened, unless it is inside already. */
export function focusFirstMenuItem(menu: HTMLElement | null) {
  if (!menu || menu.contains(document.activeElement)) return;
  menuItems(menu)[0]?.focus();
}
