import { describe, expect, it } from 'vitest';
import { RowOffsets } from './virtualOffsets';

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

/** A table that measured `heights`, before or after it was given the list. */
function table(items: Row[], heights: Map<string, number>, guess: number | ((r: Row) => number), measuredFirst: boolean) {
  const t = new RowOffsets<Row>();
  if (!measuredFirst) t.sync(items, keyOf, guess);
  for (const [k, h] of heights) t.setHeight(k, h);
  return t.sync(items, keyOf, guess);
}

describe('RowOffsets', () => {
  it.each([
    ['no rows', [], new Map<string, number>(), estimate],
    ['estimates only', rows(10, 20, 30), new Map<string, number>(), estimate],
    ['a fixed estimate', rows(10, 20, 30), new Map([['r1', 5]]), 40],
    ['measured rows among estimated ones', rows(10, 20, 30, 40), new Map([['r0', 11], ['r3', 44]]), estimate],
    ['heights of rows no longer listed', rows(10, 20), new Map([['gone', 99], ['r1', 21]]), estimate],
    ['keys that repeat', [{ id: 'a', size: 1 }, { id: 'b', size: 2 }, { id: 'a', size: 3 }], new Map([['a', 7]]), estimate],
  ])('sums %s as each row would', (_, items, heights, guess) => {
    for (const measuredFirst of [true, false]) {
      const t = table(items, heights, guess, measuredFirst);
      expect(t.toArray()).toEqual(expected(items, heights, guess));
      expect(t.total).toBe(expected(items, heights, guess).at(-1));
    }
  });

  it('gives a row read in place of a stand-in its size until the row is measured', () => {
    // rows p0..p3 stand in for rows not read yet; p1 was measured, the others go by the estimate
    const standing = rows(50, 50, 50, 50).map((r) => ({ ...r, id: `p${r.id.slice(1)}` }));
    const t = new RowOffsets<Row>().holdStandIns((r) => r.id.startsWith('p'));
    t.sync(standing, keyOf, estimate);
    t.setHeight('p1', 60);
    // three of them read, each estimated taller; r2 was measured before
    const read = [standing[0]!, { id: 'r1', size: 300 }, { id: 'r2', size: 300 }, { id: 'r3', size: 300 }];
    t.setHeight('r2', 120);
    expect(t.sync(read, keyOf, estimate).toArray()).toEqual([0, 50, 110, 230, 280]);
    // measured, a row is as high as it is
    t.setHeight('r1', 80);
    expect(t.toArray()).toEqual([0, 50, 130, 250, 300]);
    // a row in place of one that stood in for nothing takes its estimate
    expect(t.sync([...read.slice(0, 3), { id: 'x3', size: 7 }], keyOf, estimate).toArray()).toEqual([0, 50, 130, 250, 257]);
  });

  it('follows new heights and new lists of the same rows', () => {
    const items = rows(10, 20, 30);
    const t = new RowOffsets<Row>().sync(items, keyOf, estimate);
    expect(t.toArray()).toEqual([0, 10, 30, 60]);
    // a row that finished grows; the list is the same
    expect(t.setHeight('r2', 90)).toBe(true);
    expect(t.toArray()).toEqual([0, 10, 30, 120]);
    // the same height again changes nothing
    expect(t.setHeight('r2', 90)).toBe(false);
    // the list changes: a row is replaced by another of the same key (it keeps its measure) and a row is added
    const next = [items[0]!, items[1]!, { id: 'r2', size: 35 }, { id: 'r3', size: 5 }];
    t.setHeight('r1', 25);
    expect(t.sync(next, keyOf, estimate).toArray()).toEqual([0, 10, 35, 125, 130]);
    // and another estimate for the same list counts where no row is measured
    expect(t.sync(next, keyOf, 1).toArray()).toEqual([0, 1, 26, 116, 117]);
    expect(new RowOffsets<Row>().sync(next, keyOf, 1).toArray()).toEqual([0, 1, 2, 3, 4]);
  });

  it('tells a change of any offset by its version, and nothing else', () => {
    const items = rows(10, 20, 30);
    const t = new RowOffsets<Row>().sync(items, keyOf, estimate);
    const v = t.version;
    t.sync(items, keyOf, estimate);
    t.setHeight('gone', 5);
    t.setHeight('r1', 20);
    expect(t.version).toBe(v);
    t.setHeight('r1', 21);
    expect(t.version).toBeGreaterThan(v);
  });

  it.each([
    [0, 1],
    [9.9, 1],
    [10, 2],
    [59, 3],
    [60, 3],
    [-1, 0],
  ])('finds the first offset above %d at row %d', (value, index) => {
    expect(new RowOffsets<Row>().sync(rows(10, 20, 30), keyOf, estimate).upperBound(value)).toBe(index);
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
    for (const measured of [true, false]) {
      const t = new RowOffsets<Row>();
      if (measured) for (const [k, h] of heights) t.setHeight(k, h);
      const first = rows(10, 20, 30, 40, 50, 60);
      expect(t.sync(first, keyOf, estimate).toArray()).toEqual(expected(first, measured ? heights : new Map(), estimate));
      for (const [k, h] of heights) t.setHeight(k, h);
      const second = change(first);
      expect(t.sync(second, keyOf, estimate).toArray()).toEqual(expected(second, heights, estimate));
      const third = change(second);
      expect(t.sync(third, keyOf, estimate).toArray()).toEqual(expected(third, heights, estimate));
      // the lists before are reckoned again (a render of an older list), then the newest one
      for (const list of [first, second, third]) expect(t.sync(list, keyOf, estimate).toArray()).toEqual(expected(list, heights, estimate));
    }
  });

  // lists as long as the one before with rows changed among others: the rows after the last
  // changed one are kept as they were, and every row is still found by its key
  it.each([
    ['placeholders in the middle read', (l: Row[]) => [...l.slice(0, 2), { id: 'p2', size: 33 }, { id: 'p3', size: 34 }, ...l.slice(4)]],
    ['the first row read', (l: Row[]) => [{ id: 'p0', size: 9 }, ...l.slice(1)]],
    ['two rows that swap places', (l: Row[]) => [l[0]!, l[4]!, ...l.slice(2, 4), l[1]!, l[5]!]],
    ['a row that takes the key of one after it', (l: Row[]) => [l[0]!, { id: 'r4', size: 5 }, ...l.slice(2)]],
    ['rows read apart from each other', (l: Row[]) => [l[0]!, { id: 'p1', size: 8 }, ...l.slice(2, 4), { id: 'p4', size: 6 }, l[5]!]],
  ])('follows a list as long as before with %s', (_, change) => {
    const heights = new Map([['r0', 12], ['r5', 61], ['p3', 70]]);
    const t = new RowOffsets<Row>();
    for (const [k, h] of heights) t.setHeight(k, h);
    let list = rows(10, 20, 30, 40, 50, 60);
    t.sync(list, keyOf, estimate);
    for (let round = 0; round < 2; round += 1) {
      list = change(list);
      expect(t.sync(list, keyOf, estimate).toArray()).toEqual(expected(list, heights, estimate));
      // each row measured now: its offset moves, wherever it stands in the list
      for (const [i, r] of list.entries()) {
        heights.set(r.id, 100 + i);
        t.setHeight(r.id, 100 + i);
        expect(t.toArray(), r.id).toEqual(expected(list, heights, estimate));
      }
    }
  });

  it('keeps every offset right through a turn: rows measured in the middle and at the end, the list growing and rebuilt', () => {
    const heights = new Map<string, number>();
    const t = new RowOffsets<Row>();
    let list = rows(...Array.from({ length: 500 }, (_, i) => 20 + (i % 7)));
    const check = (what: string) => {
      t.sync(list, keyOf, estimate);
      // an offset read before the others, as a render reads the rows in view first
      expect(t.at(250), what).toBe(expected(list, heights, estimate)[250]);
      expect(t.toArray(), what).toEqual(expected(list, heights, estimate));
    };
    const measure = (key: string, h: number) => {
      heights.set(key, h);
      t.setHeight(key, h);
    };
    check('estimates');
    measure('r499', 80);
    check('the last row measured');
    measure('r250', 300);
    measure('r10', 5);
    check('rows in the middle and near the start measured');
    for (let part = 1; part <= 3; part += 1) {
      list = [...list.slice(0, 500), { id: 'reply', size: 10 * part }];
      check(`the reply's part ${part}`);
      measure('reply', 40 * part);
      check(`the reply's part ${part} measured`);
    }
    measure('r251', 1);
    list = [...list];
    check('a row in the middle measured, then the list built anew');
    list = list.map((r) => ({ ...r }));
    check('every row a new one of the same key');
  });
});
