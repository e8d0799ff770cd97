import { useMemo } from 'react';
import { renderMarkdown } from '../ui/markdownRender';

/** A Markdown file rendered as the chat renders messages: sanitised, its raw HTML shown as text. */
export default function MarkdownPreview({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="side-markdown markdown" data-testid="side-markdown-preview" dangerouslySetInnerHTML={{ __html: html }} />;
}
