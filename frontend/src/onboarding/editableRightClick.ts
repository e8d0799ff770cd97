/**
 * The native context menu is suppressed everywhere, but a right press on editable text would
 * still move the caret and drop the selection. So, for the moment of the press, the element
 * stops being editable with its selection remembered; both come back 700 ms later, or 350 ms
 * after the context-menu event, whichever comes first.
 */

interface EditableLike {
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
}

interface SelectionLike {
  rangeCount: number;
  getRangeAt(i: number): unknown;
  removeAllRanges(): void;
  addRange(range: never): void;
}

export interface RightClickDocument {
  addEventListener(type: 'mousedown' | 'contextmenu', listener: (e: { button?: number; target: unknown }) => void, capture: boolean): void;
  removeEventListener(type: 'contextmenu', listener: (e: { target: unknown }) => void, capture: boolean): void;
  getSelection(): SelectionLike | null;
}

export const RESTORE_AFTER_PRESS_MS = 700;
export const RESTORE_AFTER_MENU_MS = 350;

function editableOf(target: unknown): EditableLike | null {
  const el = target as { closest?(selector: string): (EditableLike & { isContentEditable?: boolean }) | null } | null;
  const found = el && typeof el.closest === 'function' ? el.closest('[contenteditable]') : null;
  if (!found) return null;
  const value = found.getAttribute('contenteditable');
  return value === 'false' ? null : found;
}

export function installEditableRightClick(doc: RightClickDocument): void {
  doc.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 2) return;
      const element = editableOf(event.target);
      if (!element) return;
      const selection = doc.getSelection();
      const ranges = selection ? Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i)) : [];
      const previous = element.getAttribute('contenteditable') ?? 'true';
      element.setAttribute('contenteditable', 'false');
      let restored = false;
      let menuTimer: ReturnType<typeof setTimeout> | undefined;
      const restore = () => {
        if (restored) return;
        restored = true;
        clearTimeout(pressTimer);
        if (menuTimer !== undefined) clearTimeout(menuTimer);
        doc.removeEventListener('contextmenu', onMenu, true);
        element.setAttribute('contenteditable', previous);
        if (selection) {
          selection.removeAllRanges();
          for (const range of ranges) selection.addRange(range as never);
        }
      };
      const onMenu = () => {
        if (menuTimer === undefined) menuTimer = setTimeout(restore, RESTORE_AFTER_MENU_MS);
      };
      const pressTimer = setTimeout(restore, RESTORE_AFTER_PRESS_MS);
      doc.addEventListener('contextmenu', onMenu, true);
    },
    true,
  );
}
