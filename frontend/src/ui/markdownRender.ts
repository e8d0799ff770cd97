/** The markdown chunk: rendering and sanitising, loaded on the first message that needs it. */
import 'katex/dist/katex.min.css';
import DOMPurify from 'dompurify';
import { markdownToHtml } from './markdown';

const SVG_NS = 'http://www.w3.org/2000/svg';

// The maths renderer draws roots, long arrows, wide accents, tall brackets and cancels as inline
// SVG made of these elements and attributes alone; any other SVG (scripts, foreign objects,
// links, `use`, animation, event attributes) is no part of a formula and is dropped with its content.
const SVG_TAGS = new Set(['svg', 'path', 'line']);
const SVG_ATTRS = new Set(['width', 'height', 'style', 'viewbox', 'preserveaspectratio', 'd', 'x1', 'y1', 'x2', 'y2', 'stroke-width']);

const PURIFY = {
  USE_PROFILES: { html: true, mathMl: true },
  ADD_TAGS: [...SVG_TAGS],
  ADD_ATTR: ['data-external', 'aria-hidden', ...SVG_ATTRS],
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'img'],
};

const inSvg = (node: Node) => (node as Element).namespaceURI === SVG_NS;

// A sanitiser of its own, set up once: a config handed to each call is read again on each call
// (a streaming reply is rendered on every chunk), and the shared one keeps other callers' settings.
// It is set up on its first use, not with the chunk: the chunk's evaluation is one task that no
// frame can come between.
let purify: ReturnType<typeof DOMPurify> | null = null;

function sanitizer(): ReturnType<typeof DOMPurify> {
  if (purify) return purify;
  purify = DOMPurify(window);
  purify.setConfig(PURIFY);
  purify.addHook('uponSanitizeElement', (node, data) => {
    if (node.nodeType === Node.ELEMENT_NODE && inSvg(node) && !SVG_TAGS.has(data.tagName)) (node as Element).remove();
  });
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (inSvg(node) && !SVG_ATTRS.has(data.attrName.toLowerCase())) data.keepAttr = false;
  });
  return purify;
}

/** HTML from the markdown renderer, with only what a message may show. */
export function sanitizeHtml(html: string): string {
  return sanitizer().sanitize(html);
}

export function renderMarkdown(text: string): string {
  return sanitizeHtml(markdownToHtml(text));
}

export { fenceLanguages, prepareLanguage, registerLanguages } from './codeLanguages';
