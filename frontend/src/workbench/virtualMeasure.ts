import { flushSync } from 'react-dom';
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type RefObject } from 'react';
import { RowOffsets } from './virtualOffsets';

/**
 * A row's height as the browser lays it out, fraction and all: rows placed at rounded heights
 * would stand a pixel apart (or over each other) wherever the page's text has a fractional line
 * height, and the list's height would drift from its rows' by a pixel a row.
 */
export function rowHeight(entry: ResizeObserverEntry): number {
  return entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).getBoundingClientRect().height;
}

/**
 * The rows' offsets and measured heights of a list, and what measures them: the offsets are
 * changed in place (a row measured or a chunk of a reply costs the rows it touches), and a render
 * follows when an offset changed.
 */
export function useRowOffsets<T>() {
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
  const measure = useCallback(
    (el: HTMLDivElement | null) => {
      if (!el) return;
      observer.current ??= new ResizeObserver((entries) => {
        const measured: [string, number][] = [];
        for (const entry of entries) {
          const k = (entry.target as HTMLElement).dataset.vkey;
          const size = rowHeight(entry);
          if (k && size > 0) measured.push([k, size]);
        }
        setHeights(measured, true);
      });
      const seen = observer.current;
      seen.observe(el);
      return () => seen.unobserve(el);
    },
    [setHeights],
  );
  return { table, redraw, placingRef: placing, setHeights, measure };
}

/**
 * Measures, in the commit that shows it, a row whose content changed (a reply's next part) and a
 * row mounted while the view follows the end, so that the list is as long as its rows before
 * anything else reads the view: a view following the end would show the new part below it until
 * the observer told it. The rows shown as they were are not read again: a chunk of a reply
 * measures its own row only. Rows mounted elsewhere (a page read, a scroll) are left to the
 * observer: the frame lays them out once.
 */
export function useMeasureInCommit<T>(
  innerRef: RefObject<HTMLDivElement | null>,
  items: T[],
  shown: number[],
  render: unknown,
  followingRef: RefObject<boolean>,
  flowing: boolean,
  setHeights: (measured: Iterable<[string, number]>) => void,
  range: readonly [number, number],
) {
  const drawn = useRef(new WeakMap<Element, T>());
  const drawnWith = useRef<unknown>(null);
  useLayoutEffect(() => {
    const box = innerRef.current;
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
      if (was === undefined && !followingRef.current) continue;
      const key = row.dataset.vkey;
      const h = row.getBoundingClientRect().height;
      if (key && h > 0) measured.push([key, h]);
    }
    setHeights(measured);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, render, range[0], range[1], flowing, shown.length]);
}
