import { langAttribute, type LocaleId } from './locale';

/** Dates, times and numbers written in a page language's own way, whatever the browser's is. */
export interface Formats {
  /** A date with its time; a value that is no time stays as it came. */
  dateTime(value: Date | string | number): string;
  /** A date alone; a value that is no time stays as it came. */
  date(value: Date | string | number): string;
  /** A count with the language's grouping of digits. */
  number(value: number): string;
}

export function formatsFor(locale: LocaleId): Formats {
  const tag = langAttribute(locale);
  const when = (value: Date | string | number, write: (d: Date) => string) => {
    const d = value instanceof Date ? value : new Date(value);
    return Number.isNaN(d.getTime()) ? String(value) : write(d);
  };
  return {
    dateTime: (value) => when(value, (d) => d.toLocaleString(tag)),
    date: (value) => when(value, (d) => d.toLocaleDateString(tag)),
    number: (value) => value.toLocaleString(tag),
  };
}
