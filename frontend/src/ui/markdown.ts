/**
 * Agent text to HTML: micromark parses (GFM and math), mdast-util-to-hast builds the tree, KaTeX
 * draws formulas and highlight.js colours code. Raw HTML in the text is shown as text, and only
 * web and mail links keep their address; the caller still sanitises the result before it reaches
 * the DOM.
 */
import katex from 'katex';
import type { Element, ElementContent, Properties } from 'hast';
import { toHtml } from 'hast-util-to-html';
import type { Code, Html, ImageReference, Link, LinkReference } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { mathFromMarkdown, type InlineMath, type Math as MathNode } from 'mdast-util-math';
import { toHast, type State } from 'mdast-util-to-hast';
import { gfm } from 'micromark-extension-gfm';
import { math } from 'micromark-extension-math';
import { highlighter } from './codeLanguages';

const SAFE_URL = /^(https?:|mailto:)/i;

function raw(value: string): ElementContent {
  return { type: 'raw', value } as unknown as ElementContent;
}

function formula(value: string, displayMode: boolean): ElementContent {
  return raw(katex.renderToString(value, { displayMode, throwOnError: false, output: 'htmlAndMathml', trust: false }));
}

function codeBlock(node: Code): Element {
  const lang = (node.lang ?? '').toLowerCase();
  const hljs = highlighter();
  const known = lang !== '' && hljs.getLanguage(lang) !== undefined;
  const body = known ? hljs.highlight(node.value, { language: lang, ignoreIllegals: true }).value : null;
  const code: Element = {
    type: 'element',
    tagName: 'code',
    properties: { className: ['hljs', ...(lang ? [`language-${lang}`] : [])] },
    children: body === null ? [{ type: 'text', value: node.value }] : [raw(body)],
  };
  const label: Element = {
    type: 'element',
    tagName: 'div',
    properties: { className: ['code-lang'] },
    children: [{ type: 'text', value: lang || 'text' }],
  };
  return {
    type: 'element',
    tagName: 'div',
    properties: { className: ['code-block'] },
    children: [label, { type: 'element', tagName: 'pre', properties: {}, children: [code] }],
  };
}

// Only web and mail addresses become links; any other address leaves the link text alone.
function anchor(state: State, node: Link | LinkReference, url: string, title: string | null | undefined): ElementContent | ElementContent[] {
  const children = state.all(node);
  if (!SAFE_URL.test(url.trim())) return children;
  const properties: Properties = { href: url.trim(), dataExternal: 'true' };
  if (title) properties.title = title;
  return { type: 'element', tagName: 'a', properties, children };
}

const link = (state: State, node: Link) => anchor(state, node, node.url, node.title);

// A reference takes its address from a definition elsewhere in the message ("[text][ref]" with
// "[ref]: address"): it passes the same filter as an inline link.
function linkReference(state: State, node: LinkReference): ElementContent | ElementContent[] {
  const definition = state.definitionById.get(node.identifier.toUpperCase());
  return definition ? anchor(state, node, definition.url, definition.title) : state.all(node);
}

// images are shown as their address: a remote fetch is not the agent's to start
function imageText(alt: string | null | undefined, url: string): ElementContent {
  return { type: 'text', value: alt ? `${alt} (${url})` : url };
}

function imageReference(state: State, node: ImageReference): ElementContent {
  const definition = state.definitionById.get(node.identifier.toUpperCase());
  return imageText(node.alt, definition?.url ?? '');
}

// `$$…$$` written within a line is still a displayed formula: only a single `$` sets one in the text.
function inlineFormula(source: string, node: InlineMath): ElementContent {
  const start = node.position?.start.offset;
  return formula(node.value, start !== undefined && source.startsWith('$$', start));
}

const handlersFor = (source: string) => ({
  code: (_: State, node: Code) => codeBlock(node),
  math: (_: State, node: MathNode) => formula(node.value, true),
  inlineMath: (_: State, node: InlineMath) => inlineFormula(source, node),
  html: (_: State, node: Html): ElementContent => ({ type: 'text', value: node.value }),
  link,
  linkReference,
  image: (_: State, node: { url: string; alt?: string | null }) => imageText(node.alt, node.url),
  imageReference,
});

// made once: the parser keeps no state in them, and a streaming reply is parsed on every chunk
const PARSE = {
  extensions: [gfm(), math()],
  mdastExtensions: [gfmFromMarkdown(), mathFromMarkdown()],
};

/** HTML for one message's markdown, before sanitising. */
export function markdownToHtml(text: string): string {
  const tree = fromMarkdown(text, PARSE);
  const hast = toHast(tree, { handlers: handlersFor(text) as never });
  return toHtml(hast, { allowDangerousHtml: true });
}
