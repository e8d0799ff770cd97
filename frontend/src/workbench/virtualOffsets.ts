/**
 * The offsets of a long list's rows (the first is 0, the last the list's height), from the
 * heights measured so far and an estimate for the others. The estimates and the place of each
 * key are reckoned once per list of items: when only measured heights change, as when a row
 * finishes and grows, the offsets are summed again without asking every row for its key and
 * estimate. The places are looked for only once a height is measured: a long chat's first
 * render sums estimates alone.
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
  if (heights.size === 0) {
    for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i]! + rows.base[i]!;
    return out;
  }
  const index = keyIndex(rows, keyOf);
  if (index === null) {
    // keys that repeat: each row looks up its own
    const guess = typeof estimate === 'number' ? () => estimate : estimate;
    for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i]! + (heights.get(keyOf(items[i]!)) ?? guess(items[i]!));
    return out;
  }
  const sizes = rows.base.slice();
  for (const [key, h] of heights) {
    const i = index.get(key);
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
  /** The row of each key; null when keys repeat, undefined until asked for. */
  index: KeyIndex | null | undefined;
}

/**
 * The row of each key. A list built from the one before it (a reply streams, the journal is read
 * back) takes over its index and changes only the rows after the change, instead of copying
 * every key of a long chat for each chunk: the index then holds for its `owner` only, and an
 * older list reckoned again builds its own.
 */
interface KeyIndex {
  at: Map<string, number>;
  owner: Rows | null;
}

const known = new WeakMap<object, Rows>();
// the rows last reckoned: a list that changes at its end (a reply streams, the journal is read
// back) takes the rows before the change from them
let latest: Rows | null = null;

/** The row of each key of `rows`, built when first asked for; null when keys repeat. */
function keyIndex<T>(rows: Rows, keyOf: (item: T) => string): Map<string, number> | null {
  const index = rows.index;
  if (index === null) return null;
  if (index?.owner === rows) return index.at;
  const at = new Map<string, number>();
  (rows.items as T[]).forEach((item, i) => at.set(keyOf(item), i));
  rows.index = at.size === rows.items.length ? { at, owner: rows } : null;
  return rows.index && at;
}

function rowsOf<T>(items: T[], keyOf: (item: T) => string, estimate: number | ((item: T) => number)): Rows {
  const same = (r: Rows | null | undefined): r is Rows => !!r && r.keyOf === keyOf && r.estimate === estimate;
  const before = known.get(items);
  if (same(before)) return (latest = before);
  const guess = (item: T) => (typeof estimate === 'number' ? estimate : estimate(item));
  const base = new Float64Array(items.length);
  // the index of the list before, where it has one, is taken over; else it is built when asked for
  let at: Map<string, number> | null = null;
  let from = 0;
  if (same(latest)) {
    const old = latest.items as T[];
    const common = Math.min(old.length, items.length);
    while (from < common && old[from] === items[from]) from += 1;
    base.set(latest.base.subarray(0, from));
    if (latest.index?.owner === latest) {
      at = latest.index.at;
      latest.index.owner = null;
      for (let i = from; i < old.length; i += 1) at.delete(keyOf(old[i]!));
    }
  }
  for (let i = from; i < items.length; i += 1) base[i] = guess(items[i]!);
  if (at) for (let i = from; i < items.length; i += 1) at.set(keyOf(items[i]!), i);
  const rows: Rows = { items, keyOf, estimate, base, index: undefined };
  if (at) rows.index = at.size === items.length ? { at, owner: rows } : null;
  known.set(items, rows);
  return (latest = rows);
}
