import { describe, expect, it } from 'vitest';
import { rowOffsets } from './virtualOffsets';

interface Row {
  id: string;
  size: number;
}

const keyOf = (r: Row) => r.id;
const estimate = (r: Row) => r.size;

/** The offsets as every row adds its measured height or its estimate. */
function expected(items: Row[], heights: Map<string, number>, guess: number | ((r: Row) => number)): number[] {
  const out = [0];
  for (const r of items) out.push(out[out.length - 1]! + (heights.get(r.id) ?? (typeof guess === 'number' ? guess : guess(r))));
  return out;
}

const rows = (...sizes: number[]) => sizes.map((size, i) => ({ id: `r${i}`, size }));

describe('rowOffsets', () => {
  it.each([
    ['no rows', [], new Map<string, number>(), estimate],
    ['estimates only', rows(10, 20, 30), new Map<string, number>(), estimate],
    ['a fixed estimate', rows(10, 20, 30), new Map([['r1', 5]]), 40],
    ['measured rows among estimated ones', rows(10, 20, 30, 40), new Map([['r0', 11], ['r3', 44]]), estimate],
    ['heights of rows no longer listed', rows(10, 20), new Map([['gone', 99], ['r1', 21]]), estimate],
    ['keys that repeat', [{ id: 'a', size: 1 }, { id: 'b', size: 2 }, { id: 'a', size: 3 }], new Map([['a', 7]]), estimate],
  ])('sums %s as each row would', (_, items, heights, guess) => {
    expect(rowOffsets(items, keyOf, guess, heights)).toEqual(expected(items, heights, guess));
  });

  it('follows new heights and new lists of the same rows', () => {
    const items = rows(10, 20, 30);
    expect(rowOffsets(items, keyOf, estimate, new Map())).toEqual([0, 10, 30, 60]);
    // a row that finished grows; the list is the same
    expect(rowOffsets(items, keyOf, estimate, new Map([['r2', 90]]))).toEqual([0, 10, 30, 120]);
    // the list changes: a row is replaced by another of the same key and a row is added
    const next = [items[0]!, items[1]!, { id: 'r2', size: 35 }, { id: 'r3', size: 5 }];
    expect(rowOffsets(next, keyOf, estimate, new Map([['r1', 25]]))).toEqual([0, 10, 35, 70, 75]);
    // and another estimate for the same list counts
    expect(rowOffsets(next, keyOf, 1, new Map())).toEqual([0, 1, 2, 3, 4]);
  });

  // each list is built from the one before it, as a chat's list changes while a turn runs
  it.each([
    ['rows added at the end', (l: Row[]) => [...l, { id: 'n1', size: 7 }, { id: 'n2', size: 8 }]],
    ['the last rows replaced by one of another key', (l: Row[]) => [...l.slice(0, -3), { id: 'stored', size: 50 }]],
    ['a row in the middle replaced', (l: Row[]) => [...l.slice(0, 2), { id: 'r2', size: 99 }, ...l.slice(3)]],
    ['a row removed from the start', (l: Row[]) => l.slice(1)],
    ['rows cut from the end', (l: Row[]) => l.slice(0, 2)],
    ['a row moved to the end', (l: Row[]) => [...l.slice(0, 1), ...l.slice(2), l[1]!]],
    ['a key that comes back twice', (l: Row[]) => [...l, { id: 'r0', size: 3 }]],
    ['the same rows in a new list', (l: Row[]) => [...l]],
  ])('follows a list changed by %s', (_, change) => {
    const heights = new Map([['r0', 12], ['r1', 21], ['r4', 44], ['stored', 55], ['n1', 70]]);
    // the first list summed with heights, or before any row was measured (a first render)
    for (const before of [heights, new Map<string, number>()]) {
      const first = rows(10, 20, 30, 40, 50, 60);
      expect(rowOffsets(first, keyOf, estimate, before)).toEqual(expected(first, before, estimate));
      const second = change(first);
      expect(rowOffsets(second, keyOf, estimate, heights)).toEqual(expected(second, heights, estimate));
      const third = change(second);
      expect(rowOffsets(third, keyOf, estimate, heights)).toEqual(expected(third, heights, estimate));
      // the lists before are reckoned again (a render of an older list), then the newest one
      for (const list of [first, second, third]) expect(rowOffsets(list, keyOf, estimate, heights)).toEqual(expected(list, heights, estimate));
    }
  });

});
