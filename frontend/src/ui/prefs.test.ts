import { describe, expect, it } from 'vitest';
import { readTimeoutSec } from './prefs';

describe('time-outs', () => {
  it.each([
    ['30', 30],
    ['5000', 3600],
    ['abc', 0],
    ['-3', 0],
    ['', 0],
    [null, 0],
  ])('stored %j means %d s', (raw, expected) => {
    expect(readTimeoutSec(raw)).toBe(expected);
  });
});
