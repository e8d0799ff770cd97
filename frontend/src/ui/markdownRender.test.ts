// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { markdownToHtml } from './markdown';
import { renderMarkdown, sanitizeHtml } from './markdownRender';

const fragment = (html: string) => {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
};

const svgShapes = (box: Element) =>
  [...box.querySelectorAll('svg')].map((svg) => ({
    viewBox: svg.getAttribute('viewBox'),
    shapes: [...svg.children].map((shape) => `${shape.tagName}:${shape.getAttribute('d')?.length ?? shape.getAttribute('x2')}`),
  }));

describe('maths drawn as SVG', () => {
  it.each([
    ['a root', '$\\sqrt{2} \\approx 1.414$'],
    ['a vector', '$\\vec{v}$'],
    ['a long arrow', '$a \\xrightarrow{f} b$'],
    ['an arrow over a segment', '$\\overrightarrow{AB}$'],
    ['a wide accent', '$\\widehat{abc}$'],
    ['a cancel', '$\\cancel{x}$'],
    ['the brackets of a 3-row matrix', '$$\n\\begin{pmatrix} 1 \\\\ 2 \\\\ 3 \\end{pmatrix}\n$$'],
  ])('%s keeps every shape the renderer drew', (_, text) => {
    const drawn = svgShapes(fragment(markdownToHtml(text)));
    expect(drawn.length).toBeGreaterThan(0);
    expect(svgShapes(fragment(renderMarkdown(text)))).toEqual(drawn);
  });

  it('shows $$…$$ within one line as a displayed formula, and $…$ in the text', () => {
    const box = fragment(renderMarkdown('$$\\sum_{i=1}^n i$$\n\nand $x$ inline'));
    expect(box.querySelectorAll('.katex-display .katex')).toHaveLength(1);
    expect(box.querySelectorAll('.katex')).toHaveLength(2);
  });
});

describe('SVG that is no part of a formula', () => {
  it.each([
    ['a script', '<svg><script>window.hit=1</script><path d="M0 0"/></svg>'],
    ['a foreign object', '<svg><foreignObject><div onclick="window.hit=1">x</div><iframe src="https://x.example"></iframe></foreignObject><path d="M0 0"/></svg>'],
    ['a link', '<svg><a href="https://x.example/"><path d="M1 1"/></a><path d="M0 0"/></svg>'],
    ['a script link', '<svg><a xlink:href="javascript:window.hit=1"><text>t</text></a><path d="M0 0"/></svg>'],
    ['an event attribute', '<svg onload="window.hit=1"><path d="M0 0" onclick="window.hit=1"/></svg>'],
    ['a use of another node', '<svg><use href="#x"/><path d="M0 0"/></svg>'],
    ['an animation that sets an address', '<svg><animate attributeName="href" to="javascript:window.hit=1"/><path d="M0 0"/></svg>'],
    ['a style sheet', '<svg><style>*{background:url(https://x.example/)}</style><path d="M0 0"/></svg>'],
    ['a filter pointing out', '<svg filter="url(https://x.example/#f)"><path d="M0 0" fill="url(https://x.example/#g)"/></svg>'],
  ])('%s is stripped, the drawing stays', (_, html) => {
    const box = fragment(sanitizeHtml(html));
    const svg = box.querySelector('svg');
    expect(svg).not.toBeNull();
    expect([...box.querySelectorAll('svg *')].map((e) => e.tagName)).toEqual(['path']);
    const attributes = [...box.querySelectorAll('svg, svg *')].flatMap((e) => [...e.attributes].map((a) => a.name));
    expect(attributes.filter((name) => name !== 'd')).toEqual([]);
    expect(box.innerHTML).not.toMatch(/x\.example|hit|javascript/);
  });
});
