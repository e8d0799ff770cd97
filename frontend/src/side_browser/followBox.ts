/**
 * The native side view follows the page box it stands for. GTK draws that view above the whole
 * page at the place it was last given, so it is told again whenever the box moves (a panel opened
 * or closed beside it shifts it without resizing it), resizes, hides, scrolls out, or has
 * something of the page drawn over it; while the box cannot be seen the view steps out of sight.
 */
import { coveredByPage, outOfView, type Box } from './sideBrowserApi';

/** How often the box is looked at besides the changes that are observed. */
export const FOLLOW_EVERY_MS = 150;

/** Whether `element` can be seen at all: attached, laid out with an area, inside the window, not hidden by a style. */
function seen(element: HTMLElement, r: DOMRect): boolean {
  if (!element.isConnected || r.width < 1 || r.height < 1) return false;
  if (r.right <= 0 || r.bottom <= 0 || r.left >= window.innerWidth || r.top >= window.innerHeight) return false;
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return false;
  return typeof element.checkVisibility === 'function' ? element.checkVisibility({ visibilityProperty: true, opacityProperty: false }) : true;
}

/** Where the native view of `element` belongs now: its box, or out of sight. */
export function placementOf(element: HTMLElement): Box {
  const r = element.getBoundingClientRect();
  const where = { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  return seen(element, r) && !coveredByPage(element) ? where : outOfView(where);
}

/**
 * Tells `place` where the view of `element` belongs each time that changes, starting from
 * `placed` (where it was put last; none: told at once). Answers the function that stops it.
 */
export function followBox(element: HTMLElement, place: (box: Box) => void, placed: Box | null = null): () => void {
  let last = placed ? JSON.stringify(placed) : null;
  const sync = () => {
    const box = placementOf(element);
    const key = JSON.stringify(box);
    if (key === last) return;
    last = key;
    place(box);
  };
  sync();
  const stops: (() => void)[] = [];
  if (typeof ResizeObserver !== 'undefined') {
    // its own size, and the rows above it (tools, a status or an error growing) that push it down
    const resized = new ResizeObserver(sync);
    resized.observe(element);
    for (let above = element.previousElementSibling; above; above = above.previousElementSibling) resized.observe(above);
    stops.push(() => resized.disconnect());
  }
  if (typeof IntersectionObserver !== 'undefined') {
    const crossing = new IntersectionObserver(sync, { threshold: [0, 0.25, 0.5, 0.75, 1] });
    crossing.observe(element);
    stops.push(() => crossing.disconnect());
  }
  // overlays of the page come and go as children of the body
  const overlays = new MutationObserver(sync);
  overlays.observe(document.body, { childList: true });
  stops.push(() => overlays.disconnect());
  // the panels beside it open and close by their class: only the workbench's own children count
  // (a change deep in the chat, every streamed row, would measure the box again for nothing)
  const workbench = element.closest('.workbench');
  if (workbench) {
    const panels = new MutationObserver((records) => {
      if (records.some((r) => r.target === workbench || r.target.parentElement === workbench)) sync();
    });
    panels.observe(workbench, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
    stops.push(() => panels.disconnect());
  }
  window.addEventListener('resize', sync);
  window.addEventListener('scroll', sync, true);
  document.addEventListener('visibilitychange', sync);
  // a move without any of these (a transition, a column that another panel's width shifts)
  const timer = window.setInterval(sync, FOLLOW_EVERY_MS);
  stops.push(() => {
    window.removeEventListener('resize', sync);
    window.removeEventListener('scroll', sync, true);
    document.removeEventListener('visibilitychange', sync);
    window.clearInterval(timer);
  });
  return () => stops.forEach((stop) => stop());
}
