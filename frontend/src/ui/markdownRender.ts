/** The markdown chunk: rendering and sanitising, loaded on the first message that needs it. */
import 'katex/dist/katex.min.css';
import DOMPurify from 'dompurify';
import { markdownToHtml } from './markdown';

const PURIFY = {
  USE_PROFILES: { html: true, mathMl: true },
  ADD_ATTR: ['data-external', 'aria-hidden'],
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'img'],
};

export function renderMarkdown(text: string): string {
  return DOMPurify.sanitize(markdownToHtml(text), PURIFY);
}
