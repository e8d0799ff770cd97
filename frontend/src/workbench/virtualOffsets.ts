/**
 * The offsets of a long list's rows (the first is 0, the last the list's height), from the
 * heights measured so far and an estimate for the others. The estimates and the place of each
 * key are reckoned once per list of items: when only measured heights change, as when a row
 * finishes and grows, the offsets are summed again without asking every row for its key and
 * estimate.
 */
export function rowOffsets<T>(
  items: T[],
  keyOf: (item: T) => string,
  estimate: number | ((item: T) => number),
  heights: ReadonlyMap<string, number>,
): number[] {
  const rows = rowsOf(items, keyOf, estimate);
  const out = new Array<number>(items.length + 1);
  out[0] = 0;
  if (rows.index === null) {
    // keys that repeat: each row looks up its own
    const guess = typeof estimate === 'number' ? () => estimate : estimate;
    for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i]! + (heights.get(keyOf(items[i]!)) ?? guess(items[i]!));
    return out;
  }
  const sizes = rows.base.slice();
  for (const [key, h] of heights) {
    const i = rows.index.get(key);
    if (i !== undefined) sizes[i] = h;
  }
  for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i]! + sizes[i]!;
  return out;
}

interface Rows {
  keyOf: unknown;
  estimate: unknown;
  base: Float64Array;
  /** The row of each key; null when keys repeat. */
  index: Map<string, number> | null;
}

const known = new WeakMap<object, Rows>();

function rowsOf<T>(items: T[], keyOf: (item: T) => string, estimate: number | ((item: T) => number)): Rows {
  const before = known.get(items);
  if (before && before.keyOf === keyOf && before.estimate === estimate) return before;
  const base = new Float64Array(items.length);
  let index: Map<string, number> | null = new Map();
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i]!;
    base[i] = typeof estimate === 'number' ? estimate : estimate(item);
    index?.set(keyOf(item), i);
  }
  if (index.size !== items.length) index = null;
  const rows = { keyOf, estimate, base, index };
  known.set(items, rows);
  return rows;
}
