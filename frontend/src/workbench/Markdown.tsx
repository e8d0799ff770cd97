import { memo, useDeferredValue, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { flushSync } from 'react-dom';
import { afterPaint, whenIdle } from '../ui/afterPaint';
import { markdownBlocks, settleOpenFence, settleOpenFormula } from './markdownBlocks';

type Render = (text: string) => string;

let render: Render | null = null;
let loading = false;

/** A message shown as plain text until the renderer has come: `show` renders it with it. */
interface Waiting {
  show(): void;
  box(): Element | null;
  text(): string;
}
const waiting = new Set<Waiting>();

/**
 * The main thread's time one task of the switch to the renderer may take, and the idle time it
 * waits for: a message that would take it past this (or past the idle time left), by what the
 * messages before it took per character, waits for the next idle time (a task switches one
 * message at least).
 */
const SWITCH_SLICE_MS = 4;

/**
 * The idle time a step of the renderer's loading needs left before the next frame: the steps run
 * in the page's idle time, the next in the same one while this much of it is left, so that none
 * holds a frame up (a step takes a few milliseconds: a dozen languages registered, the
 * sanitiser's set-up, the renderer's first run). A part of the renderer evaluated on its own asks
 * for more: its evaluation is a task of its own, after the idle time it was asked for in.
 */
const LOAD_STEP_MS = 8;
const LOAD_PART_MS = 10;

/** How much of the idle time the current step of the loading runs in is left. */
let idleLeft = () => 0;

/** Settles in the page's idle time with at least `needMs` of it left: at once while the current one has them. */
const idleStep = (needMs = LOAD_STEP_MS) =>
  new Promise<void>((resolve) => {
    if (idleLeft() >= needMs) return resolve();
    whenIdle((left) => {
      idleLeft = left;
      resolve();
    }, needMs);
  });

/** Languages registered with the highlighter per task. */
const LANGUAGES_PER_TASK = 12;

/**
 * The renderer's largest parts, loaded one after another ahead of it, each evaluated in a task of
 * its own rather than all with the renderer's chunk: the maths renderer, the sanitiser, the HTML
 * writer (with its tables of every element's properties) and the parser's table extension.
 */
const RENDERER_PARTS: (() => Promise<unknown>)[] = [
  () => import('katex'),
  () => import('dompurify'),
  () => import('hast-util-to-html'),
  () => import('micromark-extension-gfm'),
];

function loadRenderer(): void {
  if (loading) return;
  loading = true;
  // Asked for once the rows are painted as text: what loads it is no part of their first frame.
  // Each load is a round trip before the messages shown take the renderer: a message switched
  // while a reply streams is a row changed beside the reply's.
  RENDERER_PARTS.reduce<Promise<unknown>>((before, part) => before.then(() => idleStep(LOAD_PART_MS)).then(part), new Promise<void>((painted) => void afterPaint(painted)))
    .then(() => import('../ui/markdownRender'))
    .then(async (m) => {
      // What the first message would do on its own is done beforehand, each in a task of its
      // own: the languages registered a few at a time, the renderer's first run, and the grammars
      // of the code the messages shown hold compiled.
      for (let all = false; !all; ) {
        await idleStep();
        all = m.registerLanguages(LANGUAGES_PER_TASK);
      }
      // the sanitiser's set-up, then the renderer's first run
      await idleStep();
      m.sanitizeHtml('<p>a</p>');
      await idleStep();
      m.renderMarkdown('*a*');
      for (const language of m.fenceLanguages([...waiting].map((w) => w.text()))) {
        await idleStep();
        m.prepareLanguage(language);
      }
      render = m.renderMarkdown;
      whenIdle(switchOver, SWITCH_SLICE_MS);
    })
    .catch((error: unknown) => console.warn('markdown renderer failed to load', error));
}

/** How far the box is from the window's view, in pixels (0 inside it; a box not in the page last). */
function distanceFromView(box: Element | null): number {
  if (!box?.isConnected) return Infinity;
  const b = box.getBoundingClientRect();
  const height = window.innerHeight || 0;
  return b.bottom < 0 ? -b.bottom : b.top > height ? b.top - height : 0;
}

/**
 * What switching a message to the renderer has cost per character of its text (parsing, the
 * render and its commit): an average that follows the machine's pace.
 */
const switchCost = { msPerChar: 0, seen: 0 };

/** Records what switching a message of `chars` characters took. */
export function recordSwitch(chars: number, ms: number): void {
  const rate = ms / Math.max(1, chars);
  switchCost.seen = Math.min(switchCost.seen + 1, 8);
  switchCost.msPerChar += (rate - switchCost.msPerChar) / switchCost.seen;
}

/** Whether a message of `chars` characters still fits in a task that has spent `spent` of its `budget` ms. */
export function switchFits(spent: number, chars: number, budget = SWITCH_SLICE_MS): boolean {
  return spent + chars * switchCost.msPerChar <= budget;
}

/**
 * The messages shown before the renderer came take it a few at a time, one batch in each of the
 * page's idle times, those nearest the view first, so that no frame waits for every message of
 * the page to be parsed and laid out anew, nor for one while the list still places its rows. A
 * batch takes messages while they fit in its time and in the idle time left (by what the ones
 * before took), at least one. It reads where the messages are before it changes any of them;
 * after a frame the page is laid out, and that read costs nothing.
 */
function switchOver(left: () => number): void {
  const start = performance.now();
  const budget = Math.min(SWITCH_SLICE_MS, left());
  const order = [...waiting].map((w) => [distanceFromView(w.box()), w] as const).sort((a, b) => a[0] - b[0]);
  let switched = 0;
  for (const [, w] of order) {
    if (!waiting.has(w)) continue;
    const chars = w.text().length;
    const before = performance.now();
    if (switched > 0 && !switchFits(before - start, chars, budget)) break;
    waiting.delete(w);
    flushSync(w.show);
    recordSwitch(chars, performance.now() - before);
    switched += 1;
  }
  if (waiting.size > 0) whenIdle(switchOver, SWITCH_SLICE_MS);
}

// Rows scrolled out of the long list and back, and the finished blocks of a message being
// written, are not parsed again (a finished message is cached block by block).
const CACHE_LIMIT = 1200;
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

// The last block of each message being written, as last shown: it is not cached while it grows,
// and the message's end finds it here instead of parsing it again.
const GROWING_LIMIT = 16;
const growing = new Map<string, string>();

/**
 * The HTML of one block of a message. Finished blocks come from the cache. The last block of a
 * message being written is parsed on each update; once the message is finished, the last
 * version shown is reused as it is.
 */
export function oneBlockHtml(renderer: Render, block: string, growingBlock: boolean): string {
  if (growingBlock) {
    const html = growing.get(block) ?? renderer(block);
    growing.delete(block);
    growing.set(block, html);
    if (growing.size > GROWING_LIMIT) growing.delete(growing.keys().next().value!);
    return html;
  }
  const shown = growing.get(block);
  if (shown !== undefined && !cache.has(block)) {
    growing.delete(block);
    cache.set(block, shown);
    if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  }
  return cachedHtml(renderer, block);
}

/** The HTML of each of a message's blocks; joined with new lines they are the whole text's HTML. */
export function blockHtml(renderer: Render, text: string, streaming: boolean): string[] {
  const parts = markdownBlocks(text);
  return parts.map((block, i) => oneBlockHtml(renderer, block, streaming && i === parts.length - 1));
}

/** One block of a message, keyed by its text and by how many equal blocks come before it. */
export interface KeyedBlock {
  key: string;
  text: string;
}

export function keyedBlocks(parts: readonly string[]): KeyedBlock[] {
  const seen = new Map<string, number>();
  return parts.map((text) => {
    const n = seen.get(text) ?? 0;
    seen.set(text, n + 1);
    return { key: `${n}\u0000${text}`, text };
  });
}

/** The text of the blocks a message adds to the page in one frame (at least one block). */
export const BLOCK_CHARS_PER_FRAME = 1200;

/**
 * The blocks a message shows next, on its way from the blocks it shows (`shown`) to those of its
 * new text (`target`): the blocks both have stay, in the target's order, those only `shown` has
 * go at once, and the new ones come a few per frame (up to `budget` characters, at least one
 * block), nearest the end first (where the view is at a turn's end). The answer is `target`
 * itself once all of it is shown. A message whose reply is stored as it streamed shows at once;
 * one whose stored reply joins its earlier parts takes the parts it lacked over a few frames,
 * so that no frame lays out and paints the whole reply at once.
 */
export function nextBlocks(shown: readonly KeyedBlock[], target: KeyedBlock[], budget: number): KeyedBlock[] {
  const kept = new Set(shown.map((b) => b.key));
  const take = new Set<string>();
  let chars = 0;
  for (let i = target.length - 1; i >= 0; i -= 1) {
    const b = target[i]!;
    if (kept.has(b.key)) continue;
    if (take.size > 0 && chars + b.text.length > budget) return target.filter((x) => kept.has(x.key) || take.has(x.key));
    take.add(b.key);
    chars += b.text.length;
  }
  return target;
}

// Each block parses in its own render: a deferred render of a long message yields between its
// blocks, and a block whose text and state are unchanged is neither parsed nor touched.
const Block = memo(function Block({ renderer, text, growing }: { renderer: Render; text: string; growing: boolean }) {
  const html = useMemo(() => oneBlockHtml(renderer, text, growing), [renderer, text, growing]);
  return <div className="md-block" dangerouslySetInnerHTML={{ __html: html }} />;
});

/**
 * Markdown of one message, sanitised; links go to the system browser through `onOpenLink`.
 * While the message is being written it is shown block by block, so each update parses and
 * replaces only the block that grew. A finished message is shown by the same blocks: when it
 * finishes, the blocks it showed stay in the page as they are (the end of a turn neither parses
 * them again nor rebuilds their nodes), and it takes its new text in a deferred render, which
 * yields between blocks, so that a turn's end does not hold up the frame that shows the rest of
 * the list. Blocks are keyed by their text: a block the new text keeps keeps its nodes wherever
 * it moves, and blocks the new text adds to a finished message come a few per frame.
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
  // a message mounted once the renderer is there renders with it at once
  const [renderer, setRenderer] = useState(() => render);
  const box = useRef<HTMLDivElement>(null);
  const textRef = useRef(text);
  useEffect(() => {
    textRef.current = text;
  }, [text]);
  useEffect(() => {
    if (renderer) return;
    const show = () => setRenderer(() => render);
    if (render) return show();
    const w: Waiting = { show, box: () => box.current, text: () => textRef.current };
    waiting.add(w);
    loadRenderer();
    return () => void waiting.delete(w);
  }, [renderer]);
  const laterText = useDeferredValue(text);
  const laterStreaming = useDeferredValue(streaming);
  const asStreaming = streaming || laterStreaming;
  // The text last shown while the message was written, up to the render that finishes it (its
  // last chunks come with its end, when the page lets go of the text it held): once it is
  // finished, that stays until the deferred render of its end is done (the deferred text may be
  // some chunks behind it, and a frame would show the message shorter than the one before, or
  // finished before its last words).
  const [written, setWritten] = useState({ text, streaming });
  if ((streaming || written.streaming) && (written.text !== text || written.streaming !== streaming))
    setWritten({ text, streaming });
  const shown = streaming ? text : laterStreaming ? written.text : laterText;
  const blocks = useMemo(() => {
    const parts = markdownBlocks(shown);
    // A reply cut (or still being written) just after a fence opened shows no empty code box;
    // only the last block can hold a fence left open.
    // one cut inside a formula shows the formula as far as it came, not its TeX
    parts[parts.length - 1] = settleOpenFormula(settleOpenFence(parts[parts.length - 1]!, false));
    return keyedBlocks(parts);
  }, [shown]);
  // the blocks in the page and the text they are on their way to
  const [view, setView] = useState(() => ({ target: blocks, shown: blocks }));
  let showing = view.shown;
  if (view.target !== blocks) {
    // a message being written, or one first shown, shows all its blocks at once
    showing = asStreaming || !renderer ? blocks : nextBlocks(view.shown, blocks, BLOCK_CHARS_PER_FRAME);
    setView({ target: blocks, shown: showing });
  }
  useEffect(() => {
    if (view.shown === view.target) return;
    const frame = requestAnimationFrame(() =>
      setView((v) => (v.target === view.target ? { target: v.target, shown: nextBlocks(v.shown, v.target, BLOCK_CHARS_PER_FRAME) } : v)),
    );
    return () => cancelAnimationFrame(frame);
  }, [view]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest('a');
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute('href');
    // the host opens web addresses only: another scheme would end in its refusal
    if (href && /^https?:/i.test(href)) onOpenLink(href);
  };
  if (!renderer)
    return (
      <div ref={box} className="markdown pre">
        {shown}
      </div>
    );
  const last = blocks[blocks.length - 1];
  return (
    <div className="markdown" onClick={onClick}>
      {showing.map((block) => (
        <Block key={block.key} renderer={renderer} text={block.text} growing={asStreaming && block === last} />
      ))}
    </div>
  );
});
