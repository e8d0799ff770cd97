import { describe, expect, it } from 'vitest';
import { markdownToHtml } from '../ui/markdown';
import { markdownBlocks, settleOpenFence, settleOpenFormula } from './markdownBlocks';
import { blockHtml, cachedHtml, finishedHtml, keyedBlocks, nextBlocks, type KeyedBlock } from './Markdown';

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

describe('markdownBlocks', () => {
  const fence = '```py\nprint(1)\n\nprint(2)\n```';
  it.each([
    ['paragraphs', 'one\n\ntwo\n\n\nthree', 3],
    ['a heading, a list and a paragraph', '# Title\n\n- a\n- b\n\nafter', 2],
    ['a blank line inside a code fence', `before\n\n${fence}\n\nafter`, 3],
    ['a tilde fence holding a backtick line', 'x\n\n~~~\n```\n\ny\n~~~\n\nz', 3],
    ['a display formula with a blank line', 'a\n\n$$\nx\n\ny\n$$\n\nb', 3],
    ['a loose list', '- one\n\n- two\n\n  more of two\n\nend', 2],
    ['an ordered loose list', '1. one\n\n2. two', 1],
    ['indented code after a paragraph', 'text\n\n    code\n\n    more', 1],
    ['a table and a quote', '| a | b |\n| - | - |\n| 1 | 2 |\n\n> quoted\n\nplain', 3],
    ['a link definition used above it', '[site][s]\n\ntext\n\n[s]: https://example.com', 1],
    ['a footnote', 'text[^1]\n\n[^1]: note', 1],
    ['an HTML block with a blank line', '<pre>\n\nx\n</pre>\n\ny', 1],
  ])('cuts %s where rendering one by one changes nothing', (_, text, count) => {
    const blocks = markdownBlocks(text);
    expect(blocks).toHaveLength(count);
    expect(blocks.join('\n\n').replace(/\n{3,}/g, '\n\n')).toBe(text.replace(/\n{3,}/g, '\n\n'));
    expect(blocks.map(markdownToHtml).join('\n')).toBe(markdownToHtml(text));
  });

  it('keeps an unterminated fence of a message being written in its last block', () => {
    const blocks = markdownBlocks('intro\n\n```js\nconst a = 1;\n\nconst b');
    expect(blocks).toEqual(['intro', '```js\nconst a = 1;\n\nconst b']);
  });
});

describe('settleOpenFormula', () => {
  it.each([
    ['a reply cut inside a formula', 'The speed is $\\vec{v} =', 'The speed is $\\vec{v} =$'],
    ['cut inside a displayed formula in a line', 'so $$x^2 +', 'so $$x^2 +$$'],
    ['a closed formula', 'Energy $E=mc^2$ and', 'Energy $E=mc^2$ and'],
    ['a price', 'It costs $5 and {more}', 'It costs $5 and {more}'],
    ['a dollar before a space', 'a $ \\alpha', 'a $ \\alpha'],
    ['an escaped dollar', 'cost \\$\\alpha', 'cost \\$\\alpha'],
    ['a dollar in code', 'run `echo $x_1', 'run `echo $x_1'],
    ['an open one on an earlier line only', '$\\alpha\nnext line', '$\\alpha\nnext line'],
  ])('%s', (_, text, settled) => {
    expect(settleOpenFormula(text)).toBe(settled);
  });

  it('shows a reply cut inside a formula as the formula, not its TeX', () => {
    const html = markdownToHtml(settleOpenFormula('The speed is $\\vec{v} ='));
    expect(html).toMatch(/class="katex"/);
    expect(html).not.toContain('$');
  });
});

describe('settleOpenFence', () => {
  it.each([
    ['a fence cut before its first line shows no code box', 'Here:\n```js', false, 'Here:'],
    ['nor one cut after its opening line break', 'Here:\n```js\n  \n', false, 'Here:'],
    ['cut code stays as it is on the page', 'Here:\n```js\nconst a', false, 'Here:\n```js\nconst a'],
    ['cut code is closed for a document', 'Here:\n  ````\nconst a\n```', true, 'Here:\n  ````\nconst a\n```\n````'],
    ['a closed fence is left alone', '```\nx\n```', true, '```\nx\n```'],
    ['text without fences is left alone', 'plain `code`', true, 'plain `code`'],
  ])('%s', (_, text, close, settled) => {
    expect(settleOpenFence(text, close)).toBe(settled);
  });

  it('leaves no empty code box in the HTML of a reply cut after its fence opened', () => {
    expect(markdownToHtml(settleOpenFence('Here:\n```js', false))).not.toContain('code-block');
  });
});

describe('finishedHtml', () => {
  const counting = () => {
    const parsed: string[] = [];
    return { parsed, render: (text: string) => (parsed.push(text), markdownToHtml(text)) };
  };

  // the blocks shown while the replies were written are cached; `fresh` are the others
  it.each([
    ['a reply that finished streaming', 'Step one reads **the file**.\n\n- lexer\n- reader\n\n```js\nconst a = 1;\n```\n\nDone with one.', [-1]],
    ['a stored turn joining two replies', 'Step two reads **the file**.\n\nFirst reply ends.Second reply starts.\n\n```js\nconst b = 2;\n```', [1]],
    ['a message never shown', 'Step three: **one** block only.', [0]],
  ])('renders %s as the whole text renders, parsing only the blocks not shown yet', (_, text, fresh) => {
    const blocks = markdownBlocks(text);
    expect(blocks.length).toBeGreaterThan(Math.max(...fresh));
    const isFresh = (i: number) => fresh.some((f) => (f + blocks.length) % blocks.length === i);
    const { parsed, render } = counting();
    blocks.forEach((b, i) => isFresh(i) || cachedHtml(render, b));
    parsed.length = 0;
    expect(finishedHtml(render, text)).toBe(markdownToHtml(text));
    expect(parsed).toEqual(blocks.filter((_, i) => isFresh(i)));
    // and once rendered, the finished message is not parsed again
    expect(finishedHtml(render, text)).toBe(markdownToHtml(text));
    expect(parsed).toHaveLength(fresh.length);
  });
});

describe('blockHtml', () => {
  // each text is written in pieces of a few characters, as a reply streams, then finishes
  it.each([
    ['a code fence cut across pieces', 'Before the code.\n\n```ts\nconst a = 1;\n\nconst b = a + 1;\n```\n\nAfter the code.', 5],
    ['a list and a loose list', '- one\n- two\n\nthen:\n\n1. first\n\n2. second\n\n   more of second', 4],
    ['a table after a heading', '# Sums\n\n| a | b |\n| - | - |\n| 1 | 2 |\n| 3 | 4 |\n\nTotal **10**.', 3],
    ['HTML in the text', 'A tag <b onclick="x()">bold</b> & more\n\n<div>\nblock & < >\n</div>\n\n`<i>` stays', 6],
    ['a formula and an unknown fence', 'Energy $E=mc^2$\n\n$$\nx^2\n$$\n\n~~~nosuch\n<u>\n~~~', 4],
  ])('finishes %s as the whole text renders, keeping the blocks it showed', (_, text, size) => {
    const parsed: string[] = [];
    const render = (t: string) => (parsed.push(t), markdownToHtml(t));
    let shown: string[] = [];
    for (let end = size; end < text.length + size; end += size) shown = blockHtml(render, text.slice(0, end), true);
    parsed.length = 0;
    const finished = blockHtml(render, text, false);
    expect(finished.join('\n')).toBe(markdownToHtml(text));
    // the blocks shown while it was written stay as they were, and nothing is parsed again
    expect(finished).toEqual(shown);
    expect(parsed).toEqual([]);
    // a finished message shown again takes its blocks from the cache
    expect(blockHtml(render, text, false)).toEqual(finished);
    expect(parsed).toEqual([]);
  });

  it('parses a message first shown finished once per block', () => {
    const text = 'Unseen reply **one**.\n\n- unseen a\n- unseen b\n\n```js\nunseen();\n```';
    const parsed: string[] = [];
    const html = blockHtml((t) => (parsed.push(t), markdownToHtml(t)), text, false);
    expect(html.join('\n')).toBe(markdownToHtml(text));
    expect(parsed).toEqual(markdownBlocks(text));
  });
});

describe('nextBlocks', () => {
  const PART_ONE = 'Step one reads **the file**.\n\n- lexer\n- reader\n\n```js\nconst a = 1;\n```\n\nDone with one.';
  const PART_TWO = 'Step two writes it.\n\nDone.\n\nDone.\n\n```js\nconst b = 2;\n```\n\nAll done.';
  const keyed = (text: string) => keyedBlocks(markdownBlocks(text));
  const BUDGET = 40;

  // what streamed into the row, what the journal stores for it, and the frames it takes to show
  it.each([
    ['stored as it streamed', PART_TWO, PART_TWO, 1],
    ['stored with its last block healed', PART_TWO.replace('All done.', 'All done, and checked.'), PART_TWO, 1],
    ['cut by the host inside a block', PART_TWO, PART_TWO.slice(0, PART_TWO.indexOf('```') + 10), 1],
    ['stored joining the part before a tool step', PART_TWO, `${PART_ONE}${PART_TWO}`, 3],
    ['stored with the parts it streamed in another order', `${PART_ONE}\n\n${PART_TWO}`, `${PART_TWO}\n\n${PART_ONE}`, 1],
  ])('takes a row %s to the stored reply, keeping the blocks both have', (_, streamed, stored, frames) => {
    const shown = keyed(streamed);
    const target = keyed(stored);
    const steps: KeyedBlock[][] = [];
    for (let now = shown; now !== target && steps.length < 20; ) steps.push((now = nextBlocks(now, target, BUDGET)));
    expect(steps).toHaveLength(frames);
    // the last step is the stored reply itself: nothing lost, nothing left of what it dropped
    expect(steps[steps.length - 1]).toBe(target);
    const order = new Map(target.map((b, i) => [b.key, i]));
    const both = new Set(shown.map((b) => b.key).filter((k) => order.has(k)));
    let before = new Set<string>();
    for (const step of steps) {
      const at = step.map((b) => order.get(b.key) ?? -1);
      // every frame shows stored blocks only, each once, in the stored order
      expect(at.every((i, j) => i >= 0 && (j === 0 || i > at[j - 1]!))).toBe(true);
      // a block shown stays shown, and the blocks the row kept are there from the first frame on
      expect([...before, ...both].every((k) => step.some((b) => b.key === k))).toBe(true);
      // a frame adds at most the budget's characters, or one block
      const added = step.filter((b) => !before.has(b.key) && !both.has(b.key));
      expect(added.length <= 1 || added.reduce((n, b) => n + b.text.length, 0) <= BUDGET).toBe(true);
      before = new Set(step.map((b) => b.key));
    }
  });

  it('keys equal blocks apart, by their rank', () => {
    expect(keyed(PART_TWO).filter((b) => b.text === 'Done.').map((b) => b.key)).toEqual(['0\u0000Done.', '1\u0000Done.']);
  });
});
