import { describe, expect, it } from 'vitest';
import { cliCheckRows } from './doctorModel';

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
