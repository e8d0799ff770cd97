import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { answerLines, stepErrorText } from './CliPage';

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

describe('stepErrorText', () => {
  it.each([
    ['missing port', 'cli.error.address'],
    ['empty address', 'cli.error.address'],
    ['not a host:port address', 'cli.error.address'],
    ['invalid probe address `127.0.0.1:`: invalid port value', 'cli.error.address'],
    ['invalid probe address', 'cli.error.address'],
    ['probe address must be host:port only (no URL scheme, path, or query)', 'cli.error.address'],
    ['invalid probe address `nowhere.invalid:80`: no addresses', 'cli.error.noAddress'],
    ['probe address must not include a secret', 'cli.error.secretInAddress'],
  ] as const)('%s', (error, key) => {
    expect(stepErrorText(english, error)).toBe(english(key));
  });

  it('keeps an error it does not know as the host gave it', () => {
    expect(stepErrorText(english, 'connection refused')).toBe('connection refused');
  });
});
