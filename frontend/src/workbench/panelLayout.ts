/** Where the side panels drawn over the chat stand, beside the panels that keep their columns. */
import { useEffect, type RefObject } from 'react';
import { overlayPanels } from '../ui/overlayPanels';

/**
 * A side panel drawn over the chat leaves the panels and rails still in their columns in view.
 * `booting` changes once the workbench replaces the start-up screen, whose element differs.
 */
export function useOverlayPanelLayout(workbenchRef: RefObject<HTMLDivElement | null>, booting: boolean): void {
  useEffect(() => {
    const el = workbenchRef.current;
    if (!el) return;
    const opened = new Set<Element>();
    const dismiss = overlayPanels();
    const update = () => {
      const asides = Array.from(el.children).filter((c): c is HTMLElement => c instanceof HTMLElement && c.tagName === 'ASIDE' && !c.classList.contains('sidebar'));
      const over = asides.filter((c) => getComputedStyle(c).position === 'fixed');
      // the panels still in their columns stay in reach above the dimmed page, as the toggles do
      for (const panel of asides) {
        const column = panel.classList.contains('open') && !over.includes(panel) ? '1' : '';
        if ((panel.dataset.column ?? '') !== column) panel.dataset.column = column;
      }
      let right = asides.filter((c) => !over.includes(c)).reduce((sum, c) => sum + c.getBoundingClientRect().width, 0);
      // panels drawn over the chat stand side by side, the last one nearest the columns, and leave
      // the sidebar free where the window has room for it
      const sidebar = el.querySelector<HTMLElement>(':scope > .sidebar');
      const free = window.innerWidth - (sidebar && getComputedStyle(sidebar).position !== 'fixed' ? sidebar.getBoundingClientRect().width : 0);
      // the panel opened last is drawn over the others
      for (const panel of asides) {
        const open = panel.classList.contains('open');
        if (open && !opened.has(panel)) {
          opened.add(panel);
          for (const other of asides) other.style.setProperty('--overlay-z', other === panel ? '8' : '7');
        } else if (!open) opened.delete(panel);
      }
      for (const panel of over.reverse()) {
        const width = Math.max(280, Math.min(420, free - right));
        const at = Math.max(0, Math.min(right, free - width));
        panel.style.setProperty('--overlay-right', `${at}px`);
        panel.style.setProperty('--overlay-width', `${Math.min(width, window.innerWidth)}px`);
        right = at + width;
      }
      dismiss.sync(over.filter((p) => p.classList.contains('open')));
    };
    update();
    // Only the workbench's own children matter: a change deep in the chat (every streamed row)
    // would otherwise measure every panel again.
    const observer = new MutationObserver((records) => {
      if (records.some((r) => r.target === el || r.target.parentElement === el)) update();
    });
    observer.observe(el, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    window.addEventListener('resize', update);
    return () => {
      observer.disconnect();
      dismiss.dispose();
      window.removeEventListener('resize', update);
    };
  }, [booting, workbenchRef]);
}
