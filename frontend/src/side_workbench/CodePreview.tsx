import { useMemo } from 'react';
import hljs from 'highlight.js/lib/common';
import { extensionOf } from './fileKinds';

/** Text shown too large to edit is cut here: the highlighter is slow on megabytes. */
const HIGHLIGHT_LIMIT = 512 * 1024;

/** A file's text coloured by highlight.js in the language its extension names (plain when unknown). */
export function CodePreview({ text, name }: { text: string; name: string }) {
  const html = useMemo(() => {
    if (text.length > HIGHLIGHT_LIMIT) return null;
    const language = hljs.getLanguage(extensionOf(name)) ? extensionOf(name) : 'plaintext';
    try {
      // highlight.js escapes the text it colours, so its answer holds only its own spans
      return hljs.highlight(text, { language, ignoreIllegals: true }).value;
    } catch {
      return null;
    }
  }, [text, name]);
  return (
    <pre className="side-code" data-testid="side-code-preview">
      {html === null ? <code>{text}</code> : <code className="hljs" dangerouslySetInnerHTML={{ __html: html }} />}
    </pre>
  );
}
