import { describe, expect, it } from 'vitest';
import { plainText } from './plainText';

describe('a message as the words a reader sees', () => {
  it.each([
    ['**Bold** start and _emphasis_', 'Bold start and emphasis'],
    ['# Heading\n\n- one\n- two', 'Heading one two'],
    ['> quoted `code` and [a link](https://example.invalid/)', 'quoted code and a link'],
    ['```ts\nconst a = 1;\n```', 'const a = 1;'],
    ['1. first\n2) second', 'first second'],
    ['snake_case_name and 2*3*4 stay', 'snake_case_name and 2*3*4 stay'],
    ['~~gone~~ kept', 'gone kept'],
  ])('%j reads %j', (markdown, words) => {
    expect(plainText(markdown)).toBe(words);
  });
});
