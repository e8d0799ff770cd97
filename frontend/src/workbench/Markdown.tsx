import { memo, useDeferredValue, useMemo, useSyncExternalStore, type MouseEvent } from 'react';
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

/**
 * The HTML of a finished message: its blocks' joined, as the whole message renders. The blocks a
 * message showed while it was written, and those the turn's stored reply shares with its parts,
 * are cached, so that the end of a turn parses only the blocks that are new.
 */
export function finishedHtml(renderer: Render, text: string): string {
  if (cache.has(text)) return cachedHtml(renderer, text);
  const blocks = markdownBlocks(text);
  if (blocks.length < 2) return cachedHtml(renderer, text);
  const html = blocks.map((b) => cachedHtml(renderer, b)).join('\n');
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
 * replaces only the block that grew. A finished message, and a message that finishes, takes its
 * new text in a deferred render: a turn's end re-renders its replies without holding up the
 * frame that shows the rest of the list.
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
  const laterText = useDeferredValue(text);
  const laterStreaming = useDeferredValue(streaming);
  const asStreaming = streaming || laterStreaming;
  const shown = streaming ? text : laterText;
  const blocks = useMemo(() => {
    if (!renderer || !asStreaming) return null;
    const parts = markdownBlocks(shown);
    // the last block still grows: caching each of its versions would only evict others
    return parts.map((block, i) => (i === parts.length - 1 ? renderer(block) : cachedHtml(renderer, block)));
  }, [renderer, asStreaming, shown]);
  const html = useMemo(() => (renderer && !asStreaming ? finishedHtml(renderer, shown) : null), [renderer, asStreaming, shown]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href');
    // the host opens web addresses only: another scheme would end in its refusal
    if (href && /^https?:/i.test(href)) onOpenLink(href);
  };
  if (!renderer) return <div className="markdown pre">{shown}</div>;
  if (blocks) {
    return (
      <div className="markdown" onClick={onClick}>
        {blocks.map((html, i) => (
          <Block key={i} html={html} />
        ))}
      </div>
    );
  }
  return <div className="markdown" onClick={onClick} dangerouslySetInnerHTML={{ __html: html ?? '' }} />;
});
