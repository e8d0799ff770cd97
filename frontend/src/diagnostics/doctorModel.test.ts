import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/catalogue';
import en from '../i18n/en';
import ru from '../i18n/locales/ru';
import { chatLabel, cliCheckRows, summaryText } from './doctorModel';

describe('cliCheckRows', () => {
  it.each([
    ['no report', null, []],
    ['no checks array', { checks: 'x' }, []],
    [
      'fix forms',
      {
        checks: [
          { name: 'install', ok: true },
          { id: 'lock', ok: false, message: 'stale lock', fix: 'stale-lock' },
          { title: 'cache', fixId: 'cache.clear' },
          { name: 'perm', fix: { id: 'perm_fix' } },
          { ok: true },
          7,
        ],
      },
      [
        { name: 'install', ok: true, detail: '', fixId: null },
        { name: 'lock', ok: false, detail: 'stale lock', fixId: 'stale-lock' },
        { name: 'cache', ok: null, detail: '', fixId: 'cache.clear' },
        { name: 'perm', ok: null, detail: '', fixId: 'perm_fix' },
      ],
    ],
  ])('%s', (_name, report, rows) => {
    expect(cliCheckRows(report)).toEqual(rows);
  });
});

describe('summaryText', () => {
  it.each([
    ['en', en, [3, 0, 1], '3 ok · 0 warnings · 1 failure'],
    ['en', en, [1, 1, 2], '1 ok · 1 warning · 2 failures'],
    ['ru', ru, [5, 2, 1], 'ОК: 5 · 2 предупреждения · 1 сбой'],
  ] as const)('%s %j', (locale, catalogue, [ok, warn, fail], text) => {
    expect(summaryText((key, params) => translate(catalogue, key, params, locale), ok, warn, fail)).toBe(text);
  });
});

describe('chatLabel', () => {
  it('names a chat by its title, else by the start of its id', () => {
    const titles = new Map([['0b7e6f1c-1111-4222-8333-944445555666', 'Fix the build'], ['s-blank', '  ']]);
    expect(chatLabel(titles, '0b7e6f1c-1111-4222-8333-944445555666')).toBe('Fix the build');
    expect(chatLabel(titles, '9d2c4a10-aaaa-4bbb-8ccc-dddddddddddd')).toBe('9d2c4a10…');
    expect(chatLabel(titles, 's-blank')).toBe('s-blank');
  });
});
