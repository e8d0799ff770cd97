import { describe, expect, it } from 'vitest';
import { rowsToMount } from './VirtualList';
import { RowOffsets } from './virtualOffsets';

// twenty rows of 100px but the third (900px); the view shows rows [8, 11), the overscan reaches rows [4, 16)
const table = new RowOffsets<number>().sync(
  Array.from({ length: 20 }, (_, i) => i),
  (i) => `r${i}`,
  (i) => (i === 2 ? 900 : 100),
);
const none = () => false;

describe('the rows a render of the list mounts', () => {
  it.each([
    ['the rows in view, then those nearest it, below first where both are as near', [4, 16, 8, 11], none, 400, [6, 7, 8, 9, 10, 11, 12]],
    ['every row when the budget holds them all', [4, 16, 8, 11], none, 10_000, [4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]],
    ['the rows mounted before, wherever they are, and new ones within the budget', [4, 16, 8, 11], (i: number) => i === 4 || i === 15, 200, [4, 7, 8, 9, 10, 11, 15]],
    ['above only, at the end of the list', [14, 20, 18, 20], none, 300, [15, 16, 17, 18, 19]],
    ['one row at least, though it is taller than the budget', [0, 6, 3, 6], none, 50, [2, 3, 4, 5]],
    ['all rows in view, none around it', [8, 11, 8, 11], none, 0, [8, 9, 10]],
  ])('%s', (_, [first, last, shownFirst, shownLast], mounted, budget, rows) => {
    expect(rowsToMount(table, first!, last!, shownFirst!, shownLast!, mounted, budget)).toEqual(rows);
  });
});
