/** What a reader of the offsets asks of them. */
export interface Offsets {
  readonly length: number;
  readonly total: number;
  at(i: number): number;
  upperBound(value: number): number;
}

/**
 * The offsets of a long list's rows (the first is 0, the last the list's height), from the
 * heights measured so far and an estimate for the others, kept from one render to the next.
 *
 * A chat changes at a few rows at a time: a reply streams at its end, a row is measured, a page of
 * the rows above is read. The table keeps each row's size and the running sums of them, and a
 * change reckons the sizes of the rows it touches and the sums from the first of them on only:
 * a chunk of a streaming reply costs a few rows' work, not the whole chat's, and no copy of it.
 * The heights are kept by key, so that a row keeps its measure when the list is built anew.
 */
export class RowOffsets<T> implements Offsets {
  private items: readonly T[] = [];
  private keyOf: ((item: T) => string) | null = null;
  private estimate: number | ((item: T) => number) | null = null;
  private keys: string[] = [];
  private sizes = new Float64Array(16);
  private sums = new Float64Array(17);
  /** The sums [0, settled] hold; those after wait for `settle`. */
  private settled = 0;
  /** The first row of each key; where a key stands on more rows, `repeats` is set. */
  private index = new Map<string, number>();
  private repeats = false;
  private readonly heights = new Map<string, number>();
  /** Counts the changes of any offset: a render that sees another number lays the rows out anew. */
  version = 0;
  /**
   * Tells the rows that stand in for others not there yet (a chat's rows not read): a row that
   * takes the place of one, in a list as long as before, keeps its size until it is measured, so
   * that the rows after it stay where they were until then.
   */
  private standsIn: ((item: T) => boolean) | null = null;

  /** Sets what tells the rows that stand in for others (see `standsIn`). */
  holdStandIns(standsIn: ((item: T) => boolean) | null): this {
    this.standsIn = standsIn;
    return this;
  }

  get length(): number {
    return this.items.length;
  }

  /**
   * Takes the list of a render. A list built from the one before it keeps the sizes of the rows
   * they share up to the first that differs (by identity) and, when it is as long, from the last
   * that differs on; the rows between are reckoned again, and the sums from the first of them.
   */
  sync(items: readonly T[], keyOf: (item: T) => string, estimate: number | ((item: T) => number)): this {
    if (items === this.items && keyOf === this.keyOf && estimate === this.estimate) return this;
    const old = this.items;
    let from = 0;
    // the rows [from, to) are reckoned again
    let to = items.length;
    if (keyOf === this.keyOf && estimate === this.estimate && !this.repeats) {
      const common = Math.min(old.length, items.length);
      while (from < common && old[from] === items[from]) from += 1;
      // a list as long as before with rows changed among others (a page of the rows above read
      // in place of their placeholders) keeps the rows after the last changed one as they were
      if (old.length === items.length) while (to > from && old[to - 1] === items[to - 1]) to -= 1;
      for (let i = from; i < (old.length === items.length ? to : old.length); i += 1)
        if (this.index.get(this.keys[i]!) === i) this.index.delete(this.keys[i]!);
    } else {
      this.index.clear();
      this.repeats = false;
    }
    const inPlace = old.length === items.length ? this.standsIn : null;
    this.items = items;
    this.keyOf = keyOf;
    this.estimate = estimate;
    this.room(items.length);
    this.keys.length = items.length;
    for (let i = from; i < to; i += 1) {
      const item = items[i]!;
      const key = keyOf(item);
      this.keys[i] = key;
      const held = inPlace !== null && inPlace(old[i]!);
      this.sizes[i] = this.heights.get(key) ?? (held ? this.sizes[i]! : typeof estimate === 'number' ? estimate : estimate(item));
      const seen = this.index.get(key);
      // the index holds a key's first row: one kept after the rows reckoned may hold it already
      if (seen !== undefined) this.repeats = true;
      if (seen === undefined || seen > i) this.index.set(key, i);
    }
    this.settled = Math.min(this.settled, from, items.length);
    this.version += 1;
    return this;
  }

  /** Records the height of the row(s) of `key`; true when an offset changed. */
  setHeight(key: string, height: number): boolean {
    if (this.heights.get(key) === height) return false;
    this.heights.set(key, height);
    const first = this.index.get(key);
    if (first === undefined) return false;
    let changed = false;
    const last = this.repeats ? this.items.length : first + 1;
    for (let i = first; i < last; i += 1) {
      if (this.keys[i] !== key || this.sizes[i] === height) continue;
      this.sizes[i] = height;
      this.settled = Math.min(this.settled, i);
      changed = true;
    }
    if (changed) this.version += 1;
    return changed;
  }

  /** The offset of row `i`; `at(length)` is the list's height. */
  at(i: number): number {
    if (i > this.settled) this.settle();
    return this.sums[i]!;
  }

  get total(): number {
    return this.at(this.items.length);
  }

  /** The first index whose offset is above `value` (at most `length`). */
  upperBound(value: number): number {
    this.settle();
    let lo = 0;
    let hi = this.items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.sums[mid]! <= value) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /** The offsets as a list, `length + 1` of them. */
  toArray(): number[] {
    this.settle();
    return Array.from(this.sums.subarray(0, this.items.length + 1));
  }

  private settle() {
    const n = this.items.length;
    for (let i = this.settled; i < n; i += 1) this.sums[i + 1] = this.sums[i]! + this.sizes[i]!;
    this.settled = n;
  }

  /** Room for `n` rows, grown by halves again so that a list growing by a row is no copy each time. */
  private room(n: number) {
    if (n <= this.sizes.length) return;
    const size = Math.max(n, Math.ceil(this.sizes.length * 1.5));
    const sizes = new Float64Array(size);
    sizes.set(this.sizes);
    const sums = new Float64Array(size + 1);
    sums.set(this.sums);
    this.sizes = sizes;
    this.sums = sums;
  }
}
