import { useEffect, useMemo, type RefObject } from 'react';
import { useLayer } from '../ui/overlay';

/** Where the sidebar is drawn as a drawer (styles.css holds the same width). */
export const NARROW_WINDOW = '(max-width: 719px)';

/**
 * The open drawer of a narrow window, as a dialog of the page: Escape closes it, Tab and
 * Shift+Tab stay in it, and its button takes the focus back when it closes. A window widened
 * past the breakpoint shows the sidebar in place, so the drawer is closed then.
 */
export function DrawerLayer({ workbench, toggle, onClose }: { workbench: RefObject<HTMLElement | null>; toggle: RefObject<HTMLElement | null>; onClose(): void }) {
  const sidebar = useMemo<RefObject<HTMLElement | null>>(
    () => ({
      get current() {
        return workbench.current?.querySelector<HTMLElement>(':scope > .sidebar') ?? null;
      },
    }),
    [workbench],
  );
  useLayer('dialog', onClose, sidebar, toggle);
  useEffect(() => {
    const narrow = window.matchMedia(NARROW_WINDOW);
    const change = () => {
      if (!narrow.matches) onClose();
    };
    narrow.addEventListener('change', change);
    return () => narrow.removeEventListener('change', change);
  }, [onClose]);
  return null;
}
