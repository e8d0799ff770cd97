import { flushSync } from 'react-dom';
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useReducer, useRef, useState, type CSSProperties, type ReactNode, type Ref } from 'react';
import { afterPaint, usePainted } from '../ui/afterPaint';
import { RowOffsets, type Offsets } from './virtualOffsets';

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
 * How much of the rows around the view, by their offsets, one render mounts that were not
 * mounted before: a page of rows read, the first frame's neighbours or a jump of the view then
 * builds, lays out and measures the rows in view and a few more in the task before a frame, and
 * the rest in the tasks after the next frames.
 */
const NEW_ROWS_PX_PER_FRAME = 400;
/** The same in a render whose rows in view are new themselves: a row or so beside them. */
const NEW_ROWS_PX_BESIDE_NEW_VIEW = 100;


/**
 * A list that mounts only the rows near the viewport. Row heights are measured once shown and
 * estimated before; the view follows the end while the user is at the bottom.
 */
export function VirtualList<T>({ items, keyOf, render, estimate, focusKey, className, testId, jumpLabel, handle, onRange, standsIn }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // the rows' offsets and measured heights, changed in place: a row measured or a chunk of a
  // reply costs the rows it touches, and a render follows when an offset changed
  const [table] = useState(() => new RowOffsets<T>());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // the list's first frame lays its rows out in the flow and places them by their offsets after it
  const placing = useRef(false);
  /**
   * Records the heights; when an offset changed, the list renders again: at once (`now`) when the
   * sizes come from the frame being drawn, so that the rows are at their places and the view on
   * the row it held in the frame that first shows them.
   */
  const setHeights = useCallback(
    (measured: Iterable<[string, number]>, now = false) => {
      let changed = false;
      for (const [k, h] of measured) changed = table.setHeight(k, h) || changed;
      if (!changed) return;
      if (now && placing.current) flushSync(redraw);
      else redraw();
    },
    [table],
  );
  // the part of the list in view, once the list has its box
  const [placed, setView] = useState<View | null>(null);
  const stick = useRef(true);
  // the end is followed though a message link is shown (the user sent a message since)
  const chase = useRef(false);
  const [away, setAway] = useState(false);
  // Where the list last put the view or was told it scrolled to. A view found elsewhere was moved
  // by the user (a drag of the scroll bar), and the browser tells that scroll only in its next
  // frame: rows that change before then must not follow the end or hold a row over it.
  const known = useRef(0);
  const put = (el: HTMLDivElement, top: number) => {
    el.scrollTop = top;
    known.current = el.scrollTop;
  };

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
    placing.current = painted;
  }, [painted]);
  const overscan = painted ? OVERSCAN_PX : 0;
  const [first, last] = mountedRange(offsets, view, overscan);
  useEffect(() => onRange?.(first, last), [first, last, onRange]);
  // The rows this render mounts: those in view, those mounted before, and of the others around
  // the view a few, nearest it first (see `rowsToMount`); the rest follow a frame later. While
  // rows in view are new (a page read landed, the view jumped), they are nearly all its frame builds.
  const [mounted] = useState(() => new Set<string>());
  const [shownFirst, shownLast] = flowing ? [first, last] : mountedRange(offsets, view, 0);
  const isMounted = (i: number) => mounted.has(keyOf(items[i]!));
  let fresh = false;
  for (let i = shownFirst; i < shownLast && !fresh; i += 1) fresh = !isMounted(i);
  const shown = rowsToMount(offsets, first, last, shownFirst, shownLast, isMounted, fresh ? NEW_ROWS_PX_BESIDE_NEW_VIEW : NEW_ROWS_PX_PER_FRAME);
  const more = shown.length < last - first;
  useLayoutEffect(() => {
    mounted.clear();
    for (const i of shown) mounted.add(keyOf(items[i]!));
  });
  useEffect(() => {
    if (more) return afterPaint(redraw);
  });

  // The row at the top of the view and how far into it the view starts: when rows above it change
  // their heights (measured, or read in place of their placeholders) or rows are put above it,
  // the view stays on it.
  const anchor = useRef<{ key: string; index: number; into: number; length: number } | null>(null);
  const hold = (el: HTMLDivElement) => {
    const i = Math.max(0, table.sync(items, keyOf, estimate).upperBound(el.scrollTop) - 1);
    anchor.current = i < items.length ? { key: keyOf(items[i]!), index: i, into: el.scrollTop - table.at(i), length: items.length } : null;
  };

  // Rows are measured by the browser's own layout of the frame that first shows them (the resize
  // observer tells their sizes after it, before that frame is painted), and whenever their size
  // changes: measuring them in the commit that mounts them would lay the page out in that task a
  // second time.
  const observer = useRef<ResizeObserver | null>(null);
  useEffect(
    () => () => {
      observer.current?.disconnect();
      observer.current = null;
    },
    [],
  );
  const measure = useCallback((el: HTMLDivElement | null) => {
    if (!el) return;
    observer.current ??= new ResizeObserver((entries) => {
      const measured: [string, number][] = [];
      for (const entry of entries) {
        const k = (entry.target as HTMLElement).dataset.vkey;
        const size = Math.ceil(entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight);
        if (k && size > 0) measured.push([k, size]);
      }
      setHeights(measured, true);
    });
    const seen = observer.current;
    seen.observe(el);
    return () => seen.unobserve(el);
  }, [setHeights]);

  // A row whose content changed in this commit (a reply's next part), and a row it mounts while
  // the view follows the end, is measured in it too, so that the list is as long as its rows
  // before anything else reads the view: a view following the end would show the new part below
  // it until the observer told it. The rows shown as they were are not read again: a chunk of a
  // reply measures its own row only. Rows mounted elsewhere (a page read, a scroll) are left to
  // the observer: the frame lays them out once.
  const inner = useRef<HTMLDivElement>(null);
  const drawn = useRef(new WeakMap<Element, T>());
  const drawnWith = useRef<Props<T>['render'] | null>(null);
  useLayoutEffect(() => {
    const box = inner.current;
    if (!box || flowing) return;
    const measured: [string, number][] = [];
    const rows = box.children;
    const again = drawnWith.current !== render;
    drawnWith.current = render;
    for (let i = 0; i < rows.length; i += 1) {
      const row = rows[i] as HTMLElement;
      const item = items[shown[i]!];
      if (item === undefined) continue;
      const was = drawn.current.get(row);
      if (was === item && !again) continue;
      drawn.current.set(row, item);
      if (was === undefined && !stick.current) continue;
      const key = row.dataset.vkey;
      const h = Math.ceil(row.getBoundingClientRect().height);
      if (key && h > 0) measured.push([key, h]);
    }
    setHeights(measured);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, render, first, last, flowing, shown.length]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    known.current = el.scrollTop;
    stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if (!stick.current) chase.current = false;
    hold(el);
    setAway(!stick.current);
    const next = { top: el.scrollTop, height: el.clientHeight };
    setView(next);
    // the rows the scroll goes to are told before the render that mounts them: the rows not
    // read yet are asked for a render sooner
    onRange?.(...mountedRange(table.sync(items, keyOf, estimate), next, overscan));
  };
  /** Takes a scroll of the user's not told yet, as its event will; true when there was one. */
  const told = useRef<(el: HTMLDivElement) => boolean>(() => false);
  // before the effects below, which read it
  useLayoutEffect(() => {
    told.current = (el) => {
      if (Math.abs(el.scrollTop - known.current) < 1) return false;
      onScroll();
      return true;
    };
  });

  // A list that follows the end keeps following it when its box shrinks or grows (the composer
  // grows, the queue panel opens, the window is resized).
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const box = new ResizeObserver(() => {
      told.current(el);
      if (stick.current) put(el, el.scrollHeight);
      setView((v) => (v?.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight }));
    });
    box.observe(el);
    return () => box.disconnect();
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (focusKey && !chase.current) return;
    // A placed view that does not follow the end stays where it is when the list grows or
    // shrinks (a scroll the browser makes is told by its event): reading it here would lay out,
    // in this commit, the rows it mounts.
    if (!stick.current && isPlaced && !flowing) return;
    told.current(el);
    if (stick.current) put(el, el.scrollHeight);
    // the first frame's rows are those of the view it opens on
    if (flowing) return;
    setView((v) => (v?.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, [total, focusKey, flowing, isPlaced]);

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
    chase.current = false;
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
    const stays = Math.abs(known.current - (o.at(i) + a.into)) < 1;
    // a scroll not told yet holds the row it went to instead
    if (!stays && told.current(el)) return;
    anchor.current = { key: keyOf(items[i]!), index: i, into: a.into, length: items.length };
    if (stays) return;
    const top = Math.max(0, Math.min(o.at(i) + a.into, o.total - el.clientHeight));
    if (Math.abs(el.scrollTop - top) < 1) return;
    put(el, top);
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
        stick.current = true;
        chase.current = true;
        pinned.current = null;
        put(el, el.scrollHeight);
        setAway(false);
        setView({ top: el.scrollTop, height: el.clientHeight });
      },
    }),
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

interface View {
  top: number;
  height: number;
}

/**
 * The rows of [first, last) a render mounts, in order: all of [shownFirst, shownLast) (those in
 * view), those `mounted` says are mounted already, and of the others, outward from the view (the
 * nearer of the rows below and above it first), as many as fit in `budget` pixels (at least
 * one). Rows not mounted are off the view, where a gap shows nothing: they are mounted by the
 * renders after.
 */
export function rowsToMount(
  offsets: Offsets,
  first: number,
  last: number,
  shownFirst: number,
  shownLast: number,
  mounted: (i: number) => boolean,
  budget: number,
): number[] {
  const take = new Uint8Array(last - first);
  for (let i = first; i < last; i += 1) if ((i >= shownFirst && i < shownLast) || mounted(i)) take[i - first] = 1;
  let spent = 0;
  for (let below = Math.max(shownLast, first), above = Math.min(shownFirst, last) - 1; below < last || above >= first; ) {
    const down = below < last && (above < first || offsets.at(below) - offsets.at(shownLast) <= offsets.at(shownFirst) - offsets.at(above + 1));
    const i = down ? below++ : above--;
    if (take[i - first]) continue;
    const size = offsets.at(i + 1) - offsets.at(i);
    if (spent > 0 && spent + size > budget) break;
    take[i - first] = 1;
    spent += size;
  }
  const rows: number[] = [];
  for (let i = first; i < last; i += 1) if (take[i - first]) rows.push(i);
  return rows;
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
