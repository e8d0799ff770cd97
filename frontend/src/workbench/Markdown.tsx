import { memo, useMemo, useSyncExternalStore, type MouseEvent } from 'react';

type Render = (text: string) => string;

let render: Render | null = null;
let loading: Promise<void> | null = null;
const waiting = new Set<() => void>();

function subscribe(onChange: () => void): () => void {
  waiting.add(onChange);
  if (!loading) {
    loading = import('./markdownRender').then(
      (m) => {
        render = m.renderMarkdown;
        waiting.forEach((f) => f());
      },
      (error: unknown) => console.warn('markdown renderer failed to load', error),
    );
  }
  return () => waiting.delete(onChange);
}

const current = () => render;

/** Markdown of one message, sanitised; links go to the system browser through `onOpenLink`. */
export const Markdown = memo(function Markdown({ text, onOpenLink }: { text: string; onOpenLink(url: string): void }) {
  const renderer = useSyncExternalStore(subscribe, current, current);
  const html = useMemo(() => (renderer ? renderer(text) : null), [renderer, text]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href');
    if (href && /^(https?:|mailto:)/i.test(href)) onOpenLink(href);
  };
  if (html === null) return <div className="markdown pre">{text}</div>;
  return <div className="markdown" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
});
