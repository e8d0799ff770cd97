import { useCallback, useEffect, useState } from 'react';
import { forgetClosable, registerClosable } from './closeTarget';

/**
 * Whether a panel beside the chat is open, kept in the page's storage under `key` ("1" / "0")
 * across visits. `whenUnset` decides a panel never toggled; `whenUnreadable` one whose storage
 * cannot be read (the state then holds for this visit only). A `closable` panel, while open, is
 * closed by the window's close shortcut (the one opened last goes first); a panel that must do
 * more than hide when it closes leaves that to its own button.
 */
export function useStoredOpen(
  key: string,
  whenUnset: () => boolean = () => false,
  whenUnreadable: () => boolean = () => false,
  closable = false,
): [boolean, () => boolean] {
  const [open, setOpen] = useState(() => {
    try {
      const stored = localStorage.getItem(key);
      return stored === null ? whenUnset() : stored === '1';
    } catch {
      return whenUnreadable();
    }
  });
  const store = useCallback(
    (next: boolean) => {
      // opened or closed by the user: opened again, the panel is the newest view
      forgetClosable(key);
      setOpen(next);
      try {
        localStorage.setItem(key, next ? '1' : '0');
      } catch {
        // Without storage the state holds for this visit only.
      }
    },
    [key],
  );
  useEffect(() => (open && closable ? registerClosable(key, () => store(false)) : undefined), [open, closable, store, key]);
  const toggle = () => {
    const next = !open;
    store(next);
    return next;
  };
  return [open, toggle];
}
