import { useMemo } from 'react';
import hljs from 'highlight.js/lib/core';
import diff from 'highlight.js/lib/languages/diff';

// Only the grammar this view needs (plain text is built in): the common set would be loaded and
// registered with the workbench's start, before the first chat paints.
hljs.registerLanguage('diff', diff);

interface Props {
  text: string;
  language: 'diff' | 'plaintext';
  testId: string;
}

/** A diff or a file's text, coloured by highlight.js. */
export function DiffView({ text, language, testId }: Props) {
  const html = useMemo(() => {
    try {
      return hljs.highlight(text, { language, ignoreIllegals: true }).value;
    } catch {
      return null;
    }
  }, [text, language]);
  return (
    <pre className="git-diff" data-testid={testId}>
      {html === null ? <code>{text}</code> : <code className={`hljs language-${language}`} dangerouslySetInnerHTML={{ __html: html }} />}
    </pre>
  );
}
