import { describe, expect, it } from 'vitest';
import { markdownToHtml } from './markdown';

describe('markdownToHtml', () => {
  it.each([
    ['a formula in a paragraph', 'Energy is $E=mc^2$.', /class="katex"/],
    ['a display formula', '$$\n\\int_0^1 x\\,dx\n$$', /katex-display/],
    ['a highlighted code block', '```ts\nconst x = 1;\n```', /<code class="hljs language-ts"><span class="hljs-keyword">const<\/span>/],
    ['a table', '| a | b |\n| - | - |\n| 1 | 2 |', /<table>[\s\S]*<td>1<\/td>/],
    ['a web link', '[site](https://example.com)', /<a href="https:\/\/example.com" data-external="true">site<\/a>/],
  ])('renders %s', (_, text, pattern) => {
    expect(markdownToHtml(text)).toMatch(pattern);
  });

  it.each([
    ['raw HTML', '<img src=x onerror="alert(1)">', '&#x3C;img'],
    ['a script link', '[click](javascript:alert(1))', '<p>click</p>'],
    ['an unknown code language', '```nosuch\n<b>x</b>\n```', '&#x3C;b>x&#x3C;/b>'],
    ['an image', '![logo](http://tracker.example/a.png)', 'logo (http://tracker.example/a.png)'],
  ])('keeps %s inert', (_, text, expected) => {
    const html = markdownToHtml(text);
    expect(html).toContain(expected);
    expect(html).not.toMatch(/<img|<script|href="javascript/);
  });

  it('renders an unterminated code fence of a message still streaming', () => {
    expect(markdownToHtml('Here:\n```py\nprint(1)')).toContain('hljs-built_in');
  });
});
