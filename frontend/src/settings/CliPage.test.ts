import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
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

describe('answerLines in the page’s words', () => {
  it('names the fields it knows and says yes or no, and keeps another field as the host named it', () => {
    expect(answerLines({ found: true, updateAvailable: false, latestVersion: '0.2.152', latencyMs: 3 }, english)).toEqual([
      'Found: yes',
      'Update available: no',
      'Newest version: 0.2.152',
      'latencyMs: 3',
    ]);
  });
});
