import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { formatsFor } from './formats';

// Noon in UTC: the same calendar day in every time zone a test machine is likely to be in.
const lastDay = new Date('2026-12-31T12:00:00Z');

describe('formatsFor', () => {
  it.each([
    ['en', '12/31/2026', '1,234,567'],
    ['de', '31.12.2026', '1.234.567'],
    ['ja', '2026/12/31', '1,234,567'],
    ['ko', '2026. 12. 31.', '1,234,567'],
    ['fr', '31/12/2026', '1\u202f234\u202f567'],
  ] as const)('writes a date and a count the way %s does', (locale, date, count) => {
    const formats = formatsFor(locale);
    expect(formats.date(lastDay)).toBe(date);
    expect(formats.date(lastDay.toISOString())).toBe(date);
    expect(formats.dateTime(lastDay.getTime())).toContain(date);
    expect(formats.number(1234567)).toBe(count);
  });

  it('keeps a value that is no time as it came, never "Invalid Date"', () => {
    const formats = formatsFor('de');
    expect(formats.dateTime('soon')).toBe('soon');
    expect(formats.date('')).toBe('');
  });
});

// A date or a count written without a language takes the browser's, which need not be the
// page's: a Korean page on an English system showed "12/31/2026, 4:30:00 AM" in its sentences.
describe('the components', () => {
  const src = fileURLToPath(new URL('..', import.meta.url));
  const sources = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return sources(path);
      return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
    });

  it('write no date or count in the browser’s language', () => {
    const found = sources(src).flatMap((path) =>
      readFileSync(path, 'utf8')
        .split('\n')
        .flatMap((line, i) => (/\.toLocale(Date|Time)?String\(\s*\)/.test(line) ? [`${relative(src, path)}:${i + 1}`] : [])),
    );
    expect(found).toEqual([]);
  });
});
