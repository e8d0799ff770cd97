import { useEffect, useLayoutEffect, useState } from 'react';
import { afterPaint } from '../ui/afterPaint';
import type { Offsets } from './virtualOffsets';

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
 * The rows a render mounts: those in view [inView), those mounted before, and of the others of
 * `range` a few, nearest the view first (see `rowsToMount`); the rest follow a frame later, for
 * which the list is drawn again after the frame. While rows in view are new (a page read landed,
 * the view jumped), they are nearly all its frame builds.
 */
export function useMountBudget<T>(
  offsets: Offsets,
  items: T[],
  keyOf: (item: T) => string,
  range: readonly [number, number],
  inView: readonly [number, number],
  redraw: () => void,
): number[] {
  const [mounted] = useState(() => new Set<string>());
  const [first, last] = range;
  const [shownFirst, shownLast] = inView;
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
  return shown;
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
