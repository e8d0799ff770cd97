import { memo, useMemo, useSyncExternalStore, type MouseEvent } from 'react';
import { markdownBlocks } from './markdownBlocks';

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

// Rows scrolled out of the long list and back, and the finished blocks of a message being
// written, are not parsed again.
const CACHE_LIMIT = 600;
const cache = new Map<string, string>();

export function cachedHtml(renderer: Render, text: string): string {
  const hit = cache.get(text);
  if (hit !== undefined) {
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const html = renderer(text);
  cache.set(text, html);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  return html;
}

const Block = memo(function Block({ html }: { html: string }) {
  return <div className="md-block" dangerouslySetInnerHTML={{ __html: html }} />;
});

/**
 * Markdown of one message, sanitised; links go to the system browser through `onOpenLink`.
 * While the message is being written it is shown block by block, so each update parses and
 * replaces only the block that grew.
 */
export const Markdown = memo(function Markdown({
  text,
  streaming = false,
  onOpenLink,
}: {
  text: string;
  streaming?: boolean;
  onOpenLink(url: string): void;
}) {
  const renderer = useSyncExternalStore(subscribe, current, current);
  const blocks = useMemo(() => (renderer && streaming ? markdownBlocks(text) : null), [renderer, streaming, text]);
  const html = useMemo(() => (renderer && !streaming ? cachedHtml(renderer, text) : null), [renderer, streaming, text]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href');
    // the host opens web addresses only: another scheme would end in its refusal
    if (href && /^https?:/i.test(href)) onOpenLink(href);
  };
  if (!renderer) return <div className="markdown pre">{text}</div>;
  if (blocks) {
    return (
      <div className="markdown" onClick={onClick}>
        {blocks.map((block, i) => (
          // the last block still grows: caching each of its versions would only evict others
          <Block key={i} html={i === blocks.length - 1 ? renderer(block) : cachedHtml(renderer, block)} />
        ))}
      </div>
    );
  }
  return <div className="markdown" onClick={onClick} dangerouslySetInnerHTML={{ __html: html ?? '' }} />;
});
