import { describe, expect, it } from 'vitest';
import { markdownToHtml } from './markdown';

// Where a link of agent text ends up: a web (or mail) link the page hands to the host, with this
// address, or its text alone (null).
const anchors = (html: string) => [...html.matchAll(/<a\b([^>]*)>/g)].map((m) => m[1]!);
const hrefOf = (attrs: string) => /href="([^"]*)"/.exec(attrs)?.[1] ?? null;

describe('links in agent text', () => {
  it.each([
    ['a web link', '[a](https://example.com/x)', 'https://example.com/x'],
    ['an upper-case scheme', '[a](HTTPS://EXAMPLE.COM)', 'HTTPS://EXAMPLE.COM'],
    ['blanks around the address', '[a]( https://example.com )', 'https://example.com'],
    ['a colon written as an entity', '[a](https&#58;//example.com)', 'https://example.com'],
    ['a letter written as an entity', '[a](&#104;ttps://example.com)', 'https://example.com'],
    ['a script address in the query', 'https://example.com/?next=javascript:alert(1)', 'https://example.com/?next=javascript:alert(1)'],
    ['an autolink', '<https://example.com>', 'https://example.com'],
    ['a bare www address', 'www.example.com', 'http://www.example.com'],
    ['a mail link with a web address in its body', '[a](mailto:x@example.com?body=https://x)', 'mailto:x@example.com?body=https://x'],
    ['a reference to a web address', '[a][r]\n\n[r]: https://example.com/r', 'https://example.com/r'],
    ['quotes in the address', '[a](https://x.example/"onmouseover="alert(1))', 'https://x.example/&#x22;onmouseover=&#x22;alert(1)'],
    ['a script scheme with https: in its call', "[a](javascript:alert('https://x'))", null],
    ['a script scheme with https: after a comment', '[a](javascript:void(0)//https://x.com)', null],
    ['a script scheme in mixed case', '[a](JaVaScRiPt:alert(1))', null],
    ['a script scheme spelt with an entity', '[a](java&#115;cript:alert(1))', null],
    ['a script scheme starting with an entity', '[a](&#x6A;avascript:alert(1))', null],
    ['a script scheme after an entity blank', '[a](&#x20;javascript:alert(1))', null],
    ['a script scheme split by a tab', '[a](<java\tscript:alert(1)>)', null],
    ['a script scheme split by an encoded line feed', '[a](java&#10;script:alert(1))', null],
    ['a script scheme after a control character', '[a](<\u0001javascript:alert(1)>)', null],
    ['a script scheme after an encoded NUL', '[a](&#0;javascript:alert(1))', null],
    ['a script scheme with an escaped backslash', '[a](java\\script:alert(1))', null],
    ['a script scheme with an encoded colon', '[a](javascript%3Aalert(1))', null],
    ['a web scheme with an encoded colon', '[a](https%3A//example.com)', null],
    ['a script autolink', '<javascript:alert(1)>', null],
    ['a vbscript address', '[a](vbscript:msgbox)', null],
    ['a data address', '[a](data:text/html;base64,PHNjcmlwdD4=)', null],
    ['a data address holding https:', '[a](data:text/html,https://x)', null],
    ['a file address', '[a](file:///etc/passwd)', null],
    ['an ftp address', '[a](ftp://example.com)', null],
    ['a protocol-relative address with https: in its path', '[a](//evil.example/https:)', null],
    ['a backslash host', '[a](<\\\\evil.example\\x>)', null],
    ['a reference to a script address', '[a][r]\n\n[r]: javascript:alert(1)', null],
    ['a reference to a protocol-relative address', '[a][r]\n\n[r]: //evil.example/https://x', null],
    ['a reference to a data address', '[a][r]\n\n[r]: data:text/html,https://x', null],
  ])('%s', (_, text, expected) => {
    const found = anchors(markdownToHtml(text));
    if (expected === null) {
      expect(found).toEqual([]);
      return;
    }
    expect(found).toHaveLength(1);
    expect(hrefOf(found[0]!)).toBe(expected);
    expect(found[0]).toContain('data-external="true"');
  });

  it.each([
    ['an image', '![logo](http://tracker.example/a.png)', 'logo (http://tracker.example/a.png)'],
    ['an image reference', '![logo][i]\n\n[i]: http://tracker.example/a.png', 'logo (http://tracker.example/a.png)'],
  ])('shows %s as its address', (_, text, shown) => {
    const html = markdownToHtml(text);
    expect(html).not.toMatch(/<img/);
    expect(html).toContain(shown);
  });
});
