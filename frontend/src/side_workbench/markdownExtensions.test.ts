import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { markdownManager, serializeMarkdown, survivesRoundTrip } from './markdownExtensions';

const roundTrip = (md: string) => {
  const manager = markdownManager();
  return serializeMarkdown(manager, manager.parse(md), md);
};

describe('Markdown through the editor model', () => {
  it("keeps the project's own README byte for byte", () => {
    const readme = readFileSync(fileURLToPath(new URL('../../../README.md', import.meta.url)), 'utf8');
    expect(roundTrip(readme)).toBe(readme);
  });

  it.each([
    ['wrapped bullet item', '- first line\n  goes on here\n- second\n'],
    ['wrapped numbered item from 3', '3. three\n   wraps\n4. four\n'],
    ['fenced code with a language', '```ts\nconst a = 1;\n```\n'],
    ['emphasis, code and links', 'Some *it* and **bold** with `code` and [a link](https://example.invalid).\n'],
    ['no newline at the end', '# Title\n\nBody'],
  ])('keeps a %s', (_, md) => {
    expect(roundTrip(md)).toBe(md);
  });
});

describe('files the rich editor would change', () => {
  it.each([
    ['raw HTML', 'Text\n\n<script>alert(1)</script>\n', false],
    ['a star list', '* one\n* two\n', false],
    ['a plain document', '# Rules\n\nBe kind.\n', true],
  ])('%s survives: %s', (_, md, survives) => {
    expect(survivesRoundTrip(md)).toBe(survives);
  });
});
