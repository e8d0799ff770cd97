// A side panel drawn over the chat (a window too narrow for its column) is an overlay like the
// others: the page behind it is dimmed, and a click there or Escape closes it.
import './overlayPanels.css';

/** The open panel drawn on top: the one opened last (raised by the layout), else the last one. */
function topPanel(panels: HTMLElement[]): HTMLElement | undefined {
  return panels.find((p) => p.style.getPropertyValue('--overlay-z') === '8') ?? panels[panels.length - 1];
}

/** Closes a panel through its own toggle, so that it does what closing it by hand does. */
function closePanel(panel: HTMLElement): void {
  panel.querySelector<HTMLButtonElement>(':scope > button[aria-expanded="true"]')?.click();
}

export interface OverlayPanels {
  /** Called by the layout with the panels now drawn over the chat and open. */
  sync(open: HTMLElement[]): void;
  dispose(): void;
}

export function overlayPanels(): OverlayPanels {
  let open: HTMLElement[] = [];
  // a target for the pointer only: the keyboard has Escape and the panel's own toggle
  let scrim: HTMLDivElement | null = null;

  const closeTop = () => {
    const top = topPanel(open);
    if (top) closePanel(top);
  };
  // Escape reaches this only when no menu or dialog is open: those take it first (window, capture).
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || event.defaultPrevented || open.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const top = topPanel(open);
    const held = !!top && top.contains(document.activeElement);
    closeTop();
    // the focus held by the panel goes back to the message box, not to the page's start
    if (held) document.querySelector<HTMLElement>('[data-testid="composer-input"]')?.focus();
  };
  document.addEventListener('keydown', onKey, true);

  return {
    sync(next) {
      open = next;
      if (open.length > 0 && !scrim) {
        scrim = document.createElement('div');
        scrim.className = 'panel-scrim';
        scrim.setAttribute('aria-hidden', 'true');
        scrim.dataset.testid = 'panel-scrim';
        scrim.addEventListener('click', closeTop);
        document.body.appendChild(scrim);
      } else if (open.length === 0 && scrim) {
        scrim.remove();
        scrim = null;
      }
    },
    dispose() {
      document.removeEventListener('keydown', onKey, true);
      scrim?.remove();
      scrim = null;
    },
  };
}
