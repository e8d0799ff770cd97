/** The markdown chunk: rendering and sanitising, loaded on the first message that needs it. */
import 'katex/dist/katex.min.css';
import DOMPurify from 'dompurify';
import { markdownToHtml } from './markdown';

const PURIFY = {
  USE_PROFILES: { html: true, mathMl: true },
  ADD_ATTR: ['data-external', 'aria-hidden'],
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'img'],
};

// A sanitiser of its own, set up once: a config handed to each call is read again on each call
// (a streaming reply is rendered on every chunk), and the shared one keeps other callers' settings.
const purify = DOMPurify(window);
purify.setConfig(PURIFY);

export function renderMarkdown(text: string): string {
  return purify.sanitize(markdownToHtml(text));
}
