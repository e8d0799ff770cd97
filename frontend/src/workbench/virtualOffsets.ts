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
  items: readonly unknown[];
  keyOf: unknown;
  estimate: unknown;
  base: Float64Array;
  /** The row of each key; null when keys repeat. */
  index: Map<string, number> | null;
}

const known = new WeakMap<object, Rows>();
// the rows last reckoned: a list that changes at its end (a reply streams, the journal is read
// back) takes the rows before the change from them
let latest: Rows | null = null;

function rowsOf<T>(items: T[], keyOf: (item: T) => string, estimate: number | ((item: T) => number)): Rows {
  const same = (r: Rows | null | undefined): r is Rows => !!r && r.keyOf === keyOf && r.estimate === estimate;
  const before = known.get(items);
  if (same(before)) return (latest = before);
  const guess = (item: T) => (typeof estimate === 'number' ? estimate : estimate(item));
  const base = new Float64Array(items.length);
  let index: Map<string, number> | null;
  let from = 0;
  if (same(latest) && latest.index !== null) {
    const old = latest.items as T[];
    const common = Math.min(old.length, items.length);
    while (from < common && old[from] === items[from]) from += 1;
    base.set(latest.base.subarray(0, from));
    index = new Map(latest.index);
    for (let i = from; i < old.length; i += 1) index.delete(keyOf(old[i]!));
  } else {
    index = new Map();
  }
  for (let i = from; i < items.length; i += 1) {
    const item = items[i]!;
    base[i] = guess(item);
    index.set(keyOf(item), i);
  }
  if (index.size !== items.length) index = null;
  const rows = { items, keyOf, estimate, base, index };
  known.set(items, rows);
  return (latest = rows);
}
