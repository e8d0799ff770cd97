import { useState } from 'react';

/**
 * Whether a panel beside the chat is open, kept in the page's storage under `key` ("1" / "0")
 * across visits. `whenUnset` decides a panel never toggled; `whenUnreadable` one whose storage
 * cannot be read (the state then holds for this visit only).
 */
export function useStoredOpen(
  key: string,
  whenUnset: () => boolean = () => false,
  whenUnreadable: () => boolean = () => false,
): [boolean, () => boolean] {
  const [open, setOpen] = useState(() => {
    try {
      const stored = localStorage.getItem(key);
      return stored === null ? whenUnset() : stored === '1';
    } catch {
      return whenUnreadable();
    }
  });
  const toggle = () => {
    const next = !open;
    setOpen(next);
    try {
      localStorage.setItem(key, next ? '1' : '0');
    } catch {
      // Without storage the state holds for this visit only.
    }
    return next;
  };
  return [open, toggle];
}
