import { useMemo } from 'react';
import hljs from 'highlight.js/lib/common';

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
