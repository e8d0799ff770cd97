import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type Ref } from 'react';
import { usePainted } from '../ui/afterPaint';
import { useFollowEnd, type View } from './virtualFollow';
import { useMeasureInCommit, useRowOffsets } from './virtualMeasure';
import { useMountBudget } from './virtualMount';
import type { Offsets } from './virtualOffsets';

export { rowsToMount } from './virtualMount';

interface Props<T> {
  items: T[];
  keyOf(item: T): string;
  render(item: T): ReactNode;
  /** The height a row is taken to have until it is measured. */
  estimate: number | ((item: T) => number);
  /** Scroll so that this key is in view (a message link). */
  focusKey?: string | null;
  className?: string;
  testId?: string;
  /** Label of the button that returns to the end once the user scrolled away from it. */
  jumpLabel?: string;
  handle?: Ref<VirtualListHandle>;
  /** Told the rows [first, last) the list mounts (those in view and near it) whenever they change. */
  onRange?(first: number, last: number): void;
  /** Whether a row stands in for one not there yet: the row that comes in its place keeps its size until measured. */
  standsIn?(item: T): boolean;
}

export interface VirtualListHandle {
  /**
   * Takes the view to the end, wherever the user had scrolled or a message link had put it, and
   * has it follow the end again until the user scrolls away (the user sent a message).
   */
  toEnd(): void;
}

const OVERSCAN_PX = 800;

/**
 * A list that mounts only the rows near the viewport. Row heights are measured once shown and
 * estimated before; the view follows the end while the user is at the bottom.
 */
export function VirtualList<T>({ items, keyOf, render, estimate, focusKey, className, testId, jumpLabel, handle, onRange, standsIn }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const { table, redraw, placingRef, setHeights, measure } = useRowOffsets<T>();
  // the part of the list in view, once the list has its box
  const [placed, setView] = useState<View | null>(null);
  // whether the view follows the end
  const stick = useRef(true);

  // the effects below read the table as this render's list has it (a later render may have taken another)
  const offsets = table.holdStandIns(standsIn ?? null).sync(items, keyOf, estimate);
  const layout = offsets.version;
  const total = offsets.total;
  // Before that, the list is taken to show where it opens: its end, or the row of a message
  // link, so that its first frame mounts those rows and not the ones at its start.
  const isPlaced = placed !== null;
  const view = placed ?? openingView(offsets, focusKey ? items.findIndex((i) => keyOf(i) === focusKey) : -1);

  // The list's first frame mounts only the rows in view: a chat opening is one task with all else
  // the page shows first, and the rows around the view are more to build, lay out and measure
  // before that frame. They are mounted just after it.
  // In that frame the rows stand one below the other as the browser lays them out, between the
  // room of the rows above and below them: they are where they belong with no height measured,
  // so the list neither measures them nor renders again before the frame (which would also run
  // every effect of the page's first render ahead of it). Once it has painted they are measured
  // and placed by their offsets, where the measures put them at the same places.
  const painted = usePainted();
  const flowing = !painted;
  useLayoutEffect(() => {
    placingRef.current = painted;
  }, [painted, placingRef]);
  const overscan = painted ? OVERSCAN_PX : 0;
  const range = mountedRange(offsets, view, overscan);
  const [first, last] = range;
  useEffect(() => onRange?.(first, last), [first, last, onRange]);
  const shown = useMountBudget(offsets, items, keyOf, range, flowing ? range : mountedRange(offsets, view, 0), redraw);

  // The row at the top of the view and how far into it the view starts: when rows above it change
  // their heights (measured, or read in place of their placeholders) or rows are put above it,
  // the view stays on it. `into` keeps the fraction of a pixel that the scroll offset, a whole
  // pixel, cannot: the view put at the nearest pixel to the row's place keeps the row's own place,
  // so that rows growing and shrinking back by fractions (the scrollbar taken away and given back)
  // bring the view back where it was. `scroll` is the offset the view had or was put at for it.
  const anchor = useRef<{ key: string; index: number; into: number; length: number; scroll: number } | null>(null);
  const hold = (el: HTMLDivElement) => {
    const o = table.sync(items, keyOf, estimate);
    // the scroll the list made to hold the row tells the place the anchor holds already
    const a = anchor.current;
    if (a?.scroll === el.scrollTop && a.index < items.length && keyOf(items[a.index]!) === a.key && Math.abs(o.at(a.index) + a.into - el.scrollTop) < 1) return;
    const i = Math.max(0, o.upperBound(el.scrollTop) - 1);
    anchor.current =
      i < items.length ? { key: keyOf(items[i]!), index: i, into: el.scrollTop - o.at(i), length: items.length, scroll: el.scrollTop } : null;
  };

  useMeasureInCommit(inner, items, shown, render, stick, flowing, setHeights, range);

  const { chaseRef, away, knownRef, put, onScroll, toldRef, toEnd } = useFollowEnd(scroller, stick, {
    total,
    focusKey,
    flowing,
    isPlaced,
    setView,
    moved: (el, next) => {
      hold(el);
      setView(next);
      // the rows the scroll goes to are told before the render that mounts them: the rows not
      // read yet are asked for a render sooner
      onRange?.(...mountedRange(table.sync(items, keyOf, estimate), next, overscan));
    },
  });

  // A message link scrolls to its row, and keeps it in place while the rows above it are
  // measured (their estimated heights would otherwise carry it away), until the user scrolls.
  const pinned = useRef<string | null>(null);
  const followed = useRef<string | null>(null);
  // the link's row may come in place of a placeholder: the list as long as before holds it then
  const focusHeld = !!focusKey && items.some((i) => keyOf(i) === focusKey);
  useLayoutEffect(() => {
    if (!focusKey) {
      followed.current = null;
      pinned.current = null;
      return;
    }
    // a link is followed once, when its row is there; new messages do not pull the view back
    if (followed.current === focusKey || !items.some((i) => keyOf(i) === focusKey)) return;
    followed.current = focusKey;
    pinned.current = focusKey;
    stick.current = false;
    chaseRef.current = false;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusKey, items.length, focusHeld]);
  useLayoutEffect(() => {
    const el = scroller.current;
    const key = pinned.current;
    if (!el || !key) return;
    const index = items.findIndex((i) => keyOf(i) === key);
    if (index < 0) return;
    const o = table.sync(items, keyOf, estimate);
    const at = flowing ? flowTop(inner.current, o, first, last, index) : null;
    const top = Math.max(0, Math.min((at ?? o.at(index)) - el.clientHeight / 3, o.total - el.clientHeight));
    if (Math.abs(el.scrollTop - top) < 1) return;
    put(el, top);
    if (!flowing) setView({ top: el.scrollTop, height: el.clientHeight });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, keyOf, layout, total, flowing, first, last]);
  useLayoutEffect(() => {
    const el = scroller.current;
    const a = anchor.current;
    if (!el || !a || stick.current || pinned.current || items.length === 0) return;
    // the same row where it was, or moved; a row read in place of its placeholder (the list as
    // long as it was) takes its place; in another list the view stays where it is
    let i = a.index < items.length && keyOf(items[a.index]!) === a.key ? a.index : items.findIndex((x) => keyOf(x) === a.key);
    if (i < 0 && a.length === items.length) i = a.index;
    if (i < 0) return void (anchor.current = null);
    const o = table.sync(items, keyOf, estimate);
    // The view is read only when it is to move: reading it would lay out here, in this commit,
    // the rows it mounts (the frame lays them out anyway).
    const stays = Math.abs(knownRef.current - (o.at(i) + a.into)) < 1;
    // a scroll not told yet holds the row it went to instead
    if (!stays && toldRef.current(el)) return;
    anchor.current = { ...a, key: keyOf(items[i]!), index: i, length: items.length };
    if (stays) return;
    const top = Math.max(0, Math.min(o.at(i) + a.into, o.total - el.clientHeight));
    if (Math.abs(el.scrollTop - top) < 1) return;
    put(el, top);
    anchor.current.scroll = el.scrollTop;
    setView({ top: el.scrollTop, height: el.clientHeight });
    // only a change of the rows or their heights moves the view; a scroll records its new place
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layout]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const release = () => {
      pinned.current = null;
    };
    const events = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;
    events.forEach((name) => el.addEventListener(name, release, { passive: true }));
    return () => events.forEach((name) => el.removeEventListener(name, release));
  }, []);

  useImperativeHandle(
    handle,
    () => ({
      toEnd: () => {
        const el = scroller.current;
        if (!el) return;
        pinned.current = null;
        toEnd(el);
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const rows = [];
  for (const i of shown) {
    const item = items[i]!;
    const key = keyOf(item);
    rows.push(
      <div key={key} data-vkey={key} ref={measure} className="vrow" style={flowing ? IN_FLOW : { transform: `translateY(${offsets.at(i)}px)` }}>
        {render(item)}
      </div>,
    );
  }

  return (
    <div ref={scroller} className={`virtual-list ${className ?? ''}`} onScroll={onScroll} data-testid={testId}>
      <div
        ref={inner}
        className="virtual-list-inner"
        style={flowing ? flowBox(offsets, first, last) : { height: total }}
      >
        {rows}
      </div>
      {away && jumpLabel && (
        <button
          type="button"
          className="jump-latest"
          onClick={() => {
            const el = scroller.current;
            if (el) el.scrollTop = el.scrollHeight;
          }}
        >
          {jumpLabel}
        </button>
      )}
    </div>
  );
}

const IN_FLOW = { position: 'relative' } as const;

/**
 * The box of rows [first, last) in the flow, as high as the whole list: they start where the first
 * of them belongs or, when they are the list's last rows, end at its end.
 */
function flowBox(offsets: Offsets, first: number, last: number): CSSProperties {
  const total = offsets.total;
  const box: CSSProperties = { height: total, boxSizing: 'border-box' };
  if (last === offsets.length && first > 0) return { ...box, display: 'flex', flexDirection: 'column', justifyContent: 'flex-end' };
  return { ...box, paddingTop: offsets.at(first) };
}

/**
 * Where the row `index` stands in the flow of rows [first, last) that `flowBox` lays out: beside
 * the rows between it and the end they hang from, as those are laid out (as their offsets have
 * them where the page lays nothing out); null when it is not mounted.
 */
function flowTop(box: HTMLDivElement | null, offsets: Offsets, first: number, last: number, index: number): number | null {
  const rows = box?.children;
  if (!rows || index < first || index >= last || rows.length !== last - first) return null;
  const height = (i: number) => (rows[i - first] as HTMLElement).getBoundingClientRect().height || offsets.at(i + 1) - offsets.at(i);
  if (last === offsets.length && first > 0) {
    let top = offsets.at(last);
    for (let i = index; i < last; i += 1) top -= height(i);
    return top;
  }
  let top = offsets.at(first);
  for (let i = first; i < index; i += 1) top += height(i);
  return top;
}

/** The rows [first, last) the list mounts for `view`: those in it and `overscan` pixels about it. */
function mountedRange(offsets: Offsets, view: View, overscan: number): [number, number] {
  const first = Math.max(0, offsets.upperBound(view.top - overscan) - 1);
  return [first, Math.min(offsets.length, offsets.upperBound(view.top + view.height + overscan))];
}

/**
 * The part of the list its first frame mounts, before it has its box: as high as the window and a
 * quarter more, since those rows stand in the flow at their own heights, not at their estimates.
 */
function openingView(offsets: Offsets, focus: number): View {
  const height = Math.max(800, window.innerHeight || 0) * 1.25;
  const total = offsets.total;
  const top = focus >= 0 ? offsets.at(focus) - height / 3 : total - height;
  return { top: Math.max(0, Math.min(top, total - height)), height };
}
