import { describe, expect, it } from 'vitest';
import { answerLines } from './CliPage';

describe('answerLines', () => {
  it.each([
    [null, []],
    ['done', ['done']],
    [true, ['true']],
    [{ ok: true, latencyMs: 3, nested: { a: 1 }, gone: null }, ['ok: true', 'latencyMs: 3']],
  ])('%j', (answer, lines) => {
    expect(answerLines(answer)).toEqual(lines);
  });
});
