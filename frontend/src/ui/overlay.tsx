// Menus, popovers and dialogs of the page: one Escape closes the one on top, a popover closes the
// other when it opens, and focus goes back to the control that opened it.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { onMenuKeyDown } from './menuKeys';

interface Layer {
  kind: 'popover' | 'dialog';
  /** A click elsewhere on the page closes it (a panel the user works beside keeps open). */
  outside?: boolean;
  close(): void;
  /** The element the layer draws (a click outside it closes a popover). */
  element(): HTMLElement | null;
  opener: HTMLElement | null;
}

const layers: Layer[] = [];
// the element focused before the current one, and the control of the layer closed last: a dialog
// that takes the focus as it opens (or opens from a menu item that goes away) returns it there
let previousFocus: Element | null = null;
let currentFocus: Element | null = null;
let lastOpener: HTMLElement | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusin',
    (event) => {
      previousFocus = currentFocus;
      currentFocus = event.target instanceof Element ? event.target : null;
    },
    true,
  );
}

function onKey(event: KeyboardEvent) {
  if (event.key !== 'Escape' || layers.length === 0) return;
  // the layer on top answers, and nothing under it sees the key
  event.preventDefault();
  event.stopImmediatePropagation();
  closeTopLayer();
}

/**
 * Closes the menu, popover or dialog on top as Escape would (the window's close shortcut closes
 * what stands over the page first); false when none is open.
 */
export function closeTopLayer(): boolean {
  // a popover hands the focus (held inside it, or lost with an item that went away) back to its
  // control before it goes: a control that shows only while its popover is open or its row has the
  // focus (a chat's menu button) cannot take it afterwards
  const top = layers[layers.length - 1];
  if (!top) return false;
  const active = document.activeElement;
  const held = !active || active === document.body || !!top.element()?.contains(active);
  if (top.kind === 'popover' && held && top.opener?.isConnected) top.opener.focus();
  top.close();
  return true;
}

const TABBABLE = 'input:not([disabled]):not([type="hidden"]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

function tabbable(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}

// Tab and Shift+Tab go round the dialog on top: what lies under its backdrop is out of reach (a
// field that uses Tab itself, such as a path that completes, has taken the key already)
function onTab(event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const top = layers[layers.length - 1];
  const root = top?.kind === 'dialog' ? top.element() : null;
  if (!root) return;
  const items = tabbable(root);
  if (items.length === 0) return;
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const active = document.activeElement;
  const inside = !!active && root.contains(active);
  let next: HTMLElement | null = null;
  if (!inside) next = event.shiftKey ? last : first;
  else if (event.shiftKey && (active === first || active === root)) next = last;
  else if (!event.shiftKey && active === last) next = first;
  if (!next) return;
  event.preventDefault();
  next.focus();
}

function onPointer(event: PointerEvent) {
  const target = event.target instanceof Node ? event.target : null;
  for (const layer of [...layers].reverse()) {
    if (layer.kind !== 'popover') break;
    if (layer.outside === false) continue;
    const inside = !!target && (layer.element()?.contains(target) || layer.opener?.contains(target));
    if (inside) break;
    layer.close();
  }
}

/** The stacking level `element` is drawn at on the page: the z-index set outermost on it or
 * above it (a menu inside a dialog is drawn with the dialog, whatever its own z-index). */
function drawnAt(element: HTMLElement | null): number {
  let level = 0;
  for (let at = element; at; at = at.parentElement) {
    const z = Number.parseInt(getComputedStyle(at).zIndex, 10);
    if (!Number.isNaN(z)) level = z;
  }
  return level;
}

/** The open layers drawn over `own` (dialogs opened while the code of `own` was still loading). */
function layersAbove(own: HTMLElement | null): Layer[] {
  const level = drawnAt(own);
  return layers.filter((l) => l.element() !== own && drawnAt(l.element()) > level);
}

/** The open layer drawn over `own` that holds the focus: `own` opening leaves the focus there. */
function layerHoldingFocusAbove(own: HTMLElement | null): Layer | undefined {
  const active = document.activeElement;
  if (!active || active === document.body) return undefined;
  return layersAbove(own).find((l) => !!l.element()?.contains(active));
}

export function focusHeldAbove(own: HTMLElement | null): boolean {
  return layerHoldingFocusAbove(own) !== undefined;
}

function push(layer: Layer) {
  if (layers.length === 0) {
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keydown', onTab);
    document.addEventListener('pointerdown', onPointer, true);
  }
  // one popover at a time: a new one closes the open one (a dialog opened from a popover leaves it
  // under its backdrop, and Escape closes the dialog first)
  if (layer.kind === 'popover') for (const open of layers.filter((l) => l.kind === 'popover')) open.close();
  // the layers keep the order they are drawn in: one that opens under a layer already open (the
  // settings, whose code was loading while the palette opened) goes under it, and the layer on
  // top keeps Escape and Tab
  const above = layersAbove(layer.element())[0];
  if (above) layers.splice(layers.indexOf(above), 0, layer);
  else layers.push(layer);
}

function pop(layer: Layer) {
  const at = layers.indexOf(layer);
  if (at >= 0) layers.splice(at, 1);
  if (layers.length === 0) {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('keydown', onTab);
    document.removeEventListener('pointerdown', onPointer, true);
  }
  if (layer.opener?.isConnected) lastOpener = layer.opener;
  const active = document.activeElement;
  const lost = !active || active === document.body || !active.isConnected || !!layer.element()?.contains(active);
  if (lost && layer.opener?.isConnected) layer.opener.focus();
}

function focusable(root: HTMLElement | null): HTMLElement | null {
  return root?.querySelector<HTMLElement>(`[autofocus], ${TABBABLE}`) ?? null;
}

/**
 * Makes the calling component a layer while it is mounted: Escape calls `onClose`, and when it
 * goes focus returns to `opener` (by default the element focused when it came).
 */
export function useLayer(
  kind: Layer['kind'],
  onClose: () => void,
  ref?: RefObject<HTMLElement | null>,
  opener?: RefObject<HTMLElement | null>,
  outside = true,
) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useEffect(() => {
    const own = ref?.current ?? null;
    // a layer opening under the one the user works in goes back, when it closes, to where that
    // one was opened from
    const holder = layerHoldingFocusAbove(own);
    let before: Element | null = holder ? holder.opener : document.activeElement;
    if (before && own?.contains(before)) before = previousFocus;
    if (!(before instanceof HTMLElement) || before === document.body || !before.isConnected || own?.contains(before)) before = lastOpener?.isConnected ? lastOpener : null;
    const layer: Layer = {
      kind,
      outside,
      close: () => close.current(),
      element: () => ref?.current ?? null,
      opener: opener?.current ?? (before instanceof HTMLElement ? before : null),
    };
    push(layer);
    // a dialog takes the focus when it opens (a field the dialog focuses itself keeps it, and so
    // does a layer drawn over it)
    if (kind === 'dialog' && ref?.current && !holder && !ref.current.contains(document.activeElement)) focusable(ref.current)?.focus();
    return () => pop(layer);
    // the layer lives as long as the component; its handler is read through the ref
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

const MARGIN = 8;

/** Where a box of `size` goes next to `anchor` within a viewport of `view`: below and right-aligned, else above, always inside. */
export function placeNextTo(
  anchor: { left: number; right: number; top: number; bottom: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number; maxHeight: number } {
  const width = Math.min(size.width, view.width - 2 * MARGIN);
  let left = anchor.right - width;
  if (left < MARGIN) left = anchor.left;
  left = Math.max(MARGIN, Math.min(left, view.width - width - MARGIN));
  const below = view.height - anchor.bottom - MARGIN;
  const above = anchor.top - MARGIN;
  const fitsBelow = size.height <= below;
  const goAbove = !fitsBelow && above > below;
  const maxHeight = Math.max(120, Math.min(view.height - 2 * MARGIN, goAbove ? above - 4 : below - 4));
  const height = Math.min(size.height, maxHeight);
  let top = goAbove ? anchor.top - 4 - height : anchor.bottom + 4;
  top = Math.max(MARGIN, Math.min(top, view.height - height - MARGIN));
  return { left, top, maxHeight };
}

/** A menu or popover drawn over the page next to its control, kept inside the window. */
export function Popover({
  anchor,
  onClose,
  className,
  role = 'menu',
  label,
  testId,
  children,
  onMouseLeave,
  keepOnOutsideClick = false,
}: {
  anchor: RefObject<HTMLElement | null>;
  onClose(): void;
  className?: string;
  role?: string;
  label?: string;
  testId?: string;
  children: ReactNode;
  onMouseLeave?(): void;
  /** For a panel the user works beside: only its control, Escape or its own close button close it. */
  keepOnOutsideClick?: boolean;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [style, setStyle] = useState<CSSProperties>({ position: 'fixed', left: 0, top: 0, visibility: 'hidden' });
  useLayer('popover', onClose, ref, anchor, !keepOnOutsideClick);
  useLayoutEffect(() => {
    const place = () => {
      const a = anchor.current?.getBoundingClientRect();
      const el = ref.current;
      if (!a || !el) return;
      const spot = placeNextTo(a, { width: el.offsetWidth, height: el.scrollHeight }, { width: window.innerWidth, height: window.innerHeight });
      setStyle({ position: 'fixed', left: spot.left, top: spot.top, maxHeight: spot.maxHeight, overflowY: 'auto' });
    };
    place();
    const observer = new ResizeObserver(place);
    if (ref.current) observer.observe(ref.current);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [anchor]);
  // once it shows, the focus moves into it (its first control), so that the keyboard reaches what
  // it offers wherever it is drawn; Escape gives the focus back to its control
  const shown = style.visibility !== 'hidden';
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (!shown || focusedOnce.current) return;
    focusedOnce.current = true;
    const el = ref.current;
    if (el && !el.contains(document.activeElement)) focusable(el)?.focus();
  }, [shown]);
  // drawn where its control is (fixed to the window), so that it stays part of what it belongs to;
  // a menu answers the arrows, Home and End
  return (
    <div
      ref={ref}
      className={`popover ${className ?? ''}`}
      role={role}
      aria-label={label}
      data-testid={testId}
      style={style}
      onMouseLeave={onMouseLeave}
      onKeyDown={role === 'menu' ? onMenuKeyDown : undefined}
    >
      {children}
    </div>
  );
}

/** The element a dialog is drawn into; Escape closes it and focus returns to its opener. */
export function useDialog(onClose: () => void) {
  const ref = useRef<HTMLDivElement | null>(null);
  useLayer('dialog', onClose, ref);
  return ref;
}
