// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ChatMessageStored } from '../api/session';
import type { Entry } from './transcriptEntry';
import { Transcript } from './Transcript';
import { render } from '../testing/dom';
import { deferred } from '../testing/deferred';
import { dropHistory, PAGE_ROWS, placeHistory, type Page } from './journalPages';

const host = vi.hoisted(() => ({ page: vi.fn<(id: string, start: number | null, count: number, messageId?: string | null) => Promise<Page>>() }));
vi.mock('../api/session', async (original) => ({ ...(await original<typeof import('../api/session')>()), sessionMessagesPage: host.page }));

// jsdom lays nothing out: the list's box is 600px high, its content as high as its rows are
// taken to be, and its scroll position stays within them, as a browser keeps it.
const BOX_PX = 600;
const scrolled = new WeakMap<Element, number>();
const isList = (el: Element) => el.classList.contains('virtual-list');
const contentOf = (el: Element) => parseFloat((el.firstElementChild as HTMLElement | null)?.style.height ?? '0') || 0;
const kept: [string, PropertyDescriptor | undefined][] = [];
beforeAll(() => {
  const layout: Record<string, PropertyDescriptor> = {
    clientHeight: { get: function (this: Element) { return isList(this) ? BOX_PX : 0; } },
    scrollHeight: { get: function (this: Element) { return isList(this) ? Math.max(BOX_PX, contentOf(this)) : 0; } },
    scrollTop: {
      get: function (this: Element) { return scrolled.get(this) ?? 0; },
      set: function (this: Element, v: number) { scrolled.set(this, Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight))); },
    },
  };
  for (const [name, d] of Object.entries(layout)) {
    kept.push([name, Object.getOwnPropertyDescriptor(Element.prototype, name)]);
    Object.defineProperty(Element.prototype, name, { ...d, configurable: true });
  }
});
afterAll(() => {
  for (const [name, d] of kept) if (d) Object.defineProperty(Element.prototype, name, d);
});

const JOURNAL: Entry[] = Array.from({ length: 200 }, (_, i) => ({ id: `j${i}`, role: i % 2 === 0 ? 'user' : 'assistant', content: `row ${i}` }));
const sent: Entry = { id: 'local-1', role: 'user', content: 'what next?' };
const reply = (lines: number): Entry => ({
  id: 'r1',
  role: 'assistant',
  content: Array.from({ length: lines }, (_, i) => `line ${i}`).join('\n'),
  streaming: true,
});

type Shown = { entries: Entry[]; sessionId: string; focus: string | null };
let view: ReturnType<typeof render> | null = null;
let setShown: (next: (s: Shown) => Shown) => void = () => undefined;

// the chat pane renders the one transcript again with each change of the store
function Pane({ first }: { first: Shown }) {
  const [shown, set] = useState(first);
  useEffect(() => {
    setShown = set;
  }, []);
  return h(Transcript, { entries: shown.entries, focusMessageId: shown.focus, onOpenLink: () => undefined, sessionId: shown.sessionId });
}
const mount = (entries: Entry[], focus: string | null) => (view = render(h(Pane, { first: { entries, sessionId: 's', focus } })));
const show = (entries: Entry[]) => act(() => setShown((s: Shown) => ({ ...s, entries })));
afterEach(() => {
  view?.unmount();
  view = null;
});

const list = () => document.querySelector<HTMLElement>('[data-testid="transcript"]')!;
// A list's first frame stands its rows in the flow, which jsdom does not lay out: a test that
// reads where the rows are starts once that frame has painted, as a user's first look does.
const firstFramePainted = () => act(() => new Promise<void>((done) => setTimeout(done, 250)));
/** Frames painted one after another (each batch of rows mounted after a frame is one render), until the list mounts no more rows. */
async function framesPainted() {
  for (let n = -1, frames = 0; frames < 20 && n !== document.querySelectorAll('.vrow').length; frames += 1) {
    n = document.querySelectorAll('.vrow').length;
    await act(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done))));
  }
}
const atEnd = () => list().scrollHeight - list().scrollTop - list().clientHeight < 1;
/** The keys of the rows mounted, in the order of the page, and where a row stands (its offset). */
const keys = () => [...list().querySelectorAll<HTMLElement>('.vrow')].map((r) => r.dataset.vkey!);
const placeOf = (key: string) => {
  const row = list().querySelector<HTMLElement>(`.vrow[data-vkey="${key}"]`);
  return row ? parseFloat(/translateY\(([\d.]+)px\)/.exec(row.style.transform)![1]!) : null;
};

function scrollTo(top: number) {
  act(() => {
    list().scrollTop = top;
    list().dispatchEvent(new Event('scroll'));
  });
}

describe('transcript scroll', () => {
  it.each([
    { from: 'a place the user scrolled up to', focus: null, up: true },
    { from: "a message link's row", focus: 'j10', up: false },
  ])('a message sent from $from takes the view to it and follows its reply until the user scrolls away', ({ focus, up }) => {
    mount(JOURNAL, focus);
    if (up) scrollTo(1000);
    expect(atEnd()).toBe(false);

    show([...JOURNAL, sent]);
    expect(atEnd()).toBe(true);
    for (const lines of [1, 20, 60]) {
      show([...JOURNAL, sent, reply(lines)]);
      expect(atEnd(), `after ${lines} lines of the reply`).toBe(true);
    }

    // the user goes up to read while the reply streams on; the host's copy of the message takes
    // the place of the page's own
    scrollTo(1000);
    show([...JOURNAL, { ...sent, id: 'u-host' }, reply(80)]);
    show([...JOURNAL, { ...sent, id: 'u-host' }, reply(120)]);
    expect(list().scrollTop).toBe(1000);
  });
});

describe('a chat opening', () => {
  const mounted = () => [...list().querySelectorAll<HTMLElement>('.vrow')].map((r) => r.dataset.vkey);

  it('mounts only the rows in view in its first frame, and those around them in the frames after it', async () => {
    mount(JOURNAL, 'j100');
    // the view is 600px high (the window 768px) and a row is taken to be 73 or 83px before it
    // is measured: the first frame mounts a window's height of rows and a quarter more
    const first = mounted();
    expect(first).toContain('j100');
    expect(first.length).toBeLessThanOrEqual(15);

    await act(() => new Promise((done) => setTimeout(done, 250)));
    // the rows around the view come a few at a time, one batch after each frame
    await framesPainted();
    const after = mounted();
    expect(after).toEqual(expect.arrayContaining(first));
    expect(after.length).toBeGreaterThan(first.length + 10);
  });
});

describe('transcript rows as tall as the browser lays them out', () => {
  // each line of a row's text 40px, more than the list takes a line to be before it measures:
  // the content reaches as far down as its last row does
  const LINE_PX = 40;
  const rowHeight = (row: Element) => (row.textContent ?? '').split('line ').length * LINE_PX;
  // a row stands at its offset, or in the flow of the rows of a list's first frame: one below the
  // other from the box's top padding, or up from its end
  const bottomOf = (el: Element) => {
    const rows = [...el.querySelectorAll<HTMLElement>('.vrow')];
    const box = el.firstElementChild as HTMLElement | null;
    if (rows.every((r) => r.style.transform)) return Math.max(contentOf(el), ...rows.map((r) => parseFloat(/translateY\(([\d.]+)px\)/.exec(r.style.transform)![1]!) + rowHeight(r)));
    if (box?.style.justifyContent === 'flex-end') return contentOf(el);
    return Math.max(contentOf(el), rows.reduce((at, r) => at + rowHeight(r), parseFloat(box?.style.paddingTop ?? '0') || 0));
  };
  const swapped: [string, PropertyDescriptor | undefined][] = [];
  beforeAll(() => {
    const layout: Record<string, PropertyDescriptor> = {
      scrollHeight: { get: function (this: Element) { return isList(this) ? Math.max(BOX_PX, bottomOf(this)) : 0; } },
      getBoundingClientRect: {
        value: function (this: Element) {
          const height = this.classList.contains('vrow') ? rowHeight(this) : 0;
          return { x: 0, y: 0, top: 0, left: 0, width: 0, right: 0, height, bottom: height, toJSON: () => ({}) };
        },
      },
    };
    for (const [name, d] of Object.entries(layout)) {
      swapped.push([name, Object.getOwnPropertyDescriptor(Element.prototype, name)]);
      Object.defineProperty(Element.prototype, name, { ...d, configurable: true });
    }
  });
  afterAll(() => {
    for (const [name, d] of swapped) if (d) Object.defineProperty(Element.prototype, name, d);
  });

  it('a view at the end shows each new part of a streaming reply, with no resize told in between', async () => {
    mount(JOURNAL.slice(0, 40), null);
    await firstFramePainted();
    show([...JOURNAL.slice(0, 40), sent]);
    for (const lines of [1, 20, 60]) {
      show([...JOURNAL.slice(0, 40), sent, reply(lines)]);
      expect(atEnd(), `after ${lines} lines of the reply`).toBe(true);
    }
  });
});

describe('a long chat read in pages', () => {
  const STORED = 2000;
  // rows of the middle have three lines: taller than the placeholders they replace
  const stored: ChatMessageStored[] = Array.from({ length: STORED }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i >= 1000 && i < 1200 ? `message ${i}\nsecond line\nthird line` : `message ${i}`,
  }));
  const pageAt = (start: number): Page => ({ total: STORED, start, rows: stored.slice(start, start + PAGE_ROWS) });
  // the store holds the last page and a reply that streams
  const entries: Entry[] = [...stored.slice(STORED - PAGE_ROWS), { id: 'live', role: 'assistant', content: 'streaming', streaming: true }];
  const land = async (page: ReturnType<typeof deferred<Page>>, at: number) => {
    page.resolve(pageAt(at));
    await act(async () => {
      await page.promise;
    });
  };
  afterEach(() => {
    dropHistory('s');
    host.page.mockReset();
  });

  async function open() {
    expect(placeHistory('s', pageAt(STORED - PAGE_ROWS), `m${STORED - PAGE_ROWS}`, () => undefined)).toBe(true);
    mount(entries, null);
    await firstFramePainted();
    expect(atEnd()).toBe(true);
    expect(keys()).toContain('live');
  }

  it('has the whole length at once: a scroll to the top lands there and reads the first page, then shows its rows once', async () => {
    await open();
    const first = deferred<Page>();
    host.page.mockReturnValueOnce(first.promise);
    const height = list().scrollHeight;
    expect(height).toBeGreaterThan(STORED * 30);
    scrollTo(0);
    expect(host.page.mock.calls).toEqual([['s', 0, PAGE_ROWS]]);
    expect(keys()[0]).toBe('unread:0');
    await land(first, 0);
    expect(keys().slice(0, 3)).toEqual(['m0', 'm1', 'm2']);
    expect(list().querySelector('.vrow')!.textContent).toContain('message 0');
    expect(new Set(keys()).size).toBe(keys().length);
    expect(list().scrollTop).toBe(0);
  });

  it('reads the middle first when scrolled there, and keeps the row at the top of the view in place as its page lands', async () => {
    await open();
    const middle = deferred<Page>();
    host.page.mockReturnValue(middle.promise);
    scrollTo(list().scrollHeight * 0.55);
    const asked = host.page.mock.calls.map((c) => c[1]!);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.every((start) => start >= 800 && start < 1200)).toBe(true);
    // the row at the top of the view, and how far into it the view starts
    const top = keys().find((k) => placeOf(k)! <= list().scrollTop && placeOf(k)! + 60 > list().scrollTop)!;
    const place = Number(top.slice('unread:'.length));
    const into = list().scrollTop - placeOf(top)!;
    await land(middle, Math.floor(place / PAGE_ROWS) * PAGE_ROWS);
    expect(keys()).toContain(`m${place}`);
    expect(list().scrollTop - placeOf(`m${place}`)!).toBeCloseTo(into, 0);
    expect(new Set(keys()).size).toBe(keys().length);
    // the rows the page itself holds are where they were: the store's rows and the streamed reply
    show([...entries.slice(0, -1), { ...entries.at(-1)!, content: 'streaming on' }]);
    expect(list().querySelectorAll('.vrow').length).toBeGreaterThan(0);
    scrollTo(list().scrollHeight);
    expect(keys()).toContain('live');
    expect(keys().filter((k) => k === 'live')).toHaveLength(1);
  });

  it('mounts a page that lands with the rows in view at once and the rows around them over the frames after', async () => {
    await open();
    const middle = deferred<Page>();
    host.page.mockReturnValue(middle.promise);
    scrollTo(list().scrollHeight * 0.55);
    await framesPainted();
    const place = Number(keys().find((k) => placeOf(k)! <= list().scrollTop && placeOf(k)! + 60 > list().scrollTop)!.slice('unread:'.length));
    const inView = () => keys().filter((k) => placeOf(k)! < list().scrollTop + BOX_PX && placeOf(k)! + 60 > list().scrollTop);
    const start = Math.floor(place / PAGE_ROWS) * PAGE_ROWS;
    const read = () => keys().filter((k) => k.startsWith('m'));
    const ofPage = (k: string) => Number(k.replace(/^\D+/, '')) >= start && Number(k.replace(/^\D+/, '')) < start + PAGE_ROWS;
    await land(middle, start);
    // the rows in view are the page's own at once; of the others a few
    expect(inView().every((k) => k.startsWith('m'))).toBe(true);
    const landed = read().length;
    expect(landed).toBeGreaterThan(inView().length);
    await framesPainted();
    expect(read().length).toBeGreaterThan(landed + 4);
    // no row of the page is left out nor shown as a placeholder, none twice
    const mounted = keys().filter(ofPage).map((k) => Number(k.replace(/^\D+/, '')));
    expect(keys().filter(ofPage).every((k) => k.startsWith('m'))).toBe(true);
    expect(mounted).toEqual(Array.from({ length: mounted.length }, (_, i) => mounted[0]! + i));
    expect(new Set(keys()).size).toBe(keys().length);
  });

  it('asks for the rows a scroll goes to in the scroll itself, before the render that mounts them', async () => {
    await open();
    const first = deferred<Page>();
    let shownWhenAsked: string[] = [];
    host.page.mockImplementation(() => {
      shownWhenAsked = keys();
      return first.promise;
    });
    scrollTo(0);
    expect(host.page.mock.calls[0]).toEqual(['s', 0, PAGE_ROWS]);
    // the rows of the end were still mounted: the read went out before the list rendered the top
    expect(shownWhenAsked).toContain('live');
    expect(keys()[0]).toBe('unread:0');
    await land(first, 0);
    expect(keys().slice(0, 2)).toEqual(['m0', 'm1']);
    expect(host.page).toHaveBeenCalledTimes(1);
  });

  it('stays where the user drags it when the list changes before the scroll is told', async () => {
    await open();
    host.page.mockReturnValue(new Promise<Page>(() => undefined));
    const middle = list().scrollHeight * 0.5;
    // the drag moves the view at once; the browser tells the scroll in its next frame, and a
    // streamed chunk (or a row measured) lands before that
    act(() => {
      list().scrollTop = middle;
    });
    show([...entries.slice(0, -1), { ...entries.at(-1)!, content: 'streaming\non\nand on' }]);
    expect(list().scrollTop).toBe(middle);
    scrollTo(list().scrollTop);
    expect(atEnd()).toBe(false);
    const asked = host.page.mock.calls.map((c) => c[1]!);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.every((start) => start >= 800 && start < 1200)).toBe(true);
    // and the reply streaming on no longer pulls the view down
    show([...entries.slice(0, -1), { ...entries.at(-1)!, content: 'streaming\non\nand on\nand on' }]);
    expect(list().scrollTop).toBe(middle);
  });

  it('reads the page that holds a message a link names when no page read has it, and shows it there', async () => {
    let whole = 0;
    expect(placeHistory('s', pageAt(STORED - PAGE_ROWS), `m${STORED - PAGE_ROWS}`, () => (whole += 1))).toBe(true);
    mount(entries, `m${STORED - 10}`);
    expect(host.page).not.toHaveBeenCalled();
    view?.unmount();
    const linked = deferred<Page>();
    host.page.mockReturnValueOnce(linked.promise);
    mount(entries, 'm1050');
    expect(host.page.mock.calls).toEqual([['s', null, PAGE_ROWS, 'm1050']]);
    await firstFramePainted();
    await land(linked, 1000);
    expect(keys()).toContain('m1050');
    const top = list().scrollTop;
    expect(placeOf('m1050')! >= top && placeOf('m1050')! < top + BOX_PX).toBe(true);
    expect(whole).toBe(0);
  });

  it('asks for the whole journal when the page read for a message link does not hold it', async () => {
    let whole = 0;
    expect(placeHistory('s', pageAt(STORED - PAGE_ROWS), `m${STORED - PAGE_ROWS}`, () => (whole += 1))).toBe(true);
    // a host that finds pages only by their places answers the last page
    const linked = deferred<Page>();
    host.page.mockReturnValueOnce(linked.promise);
    mount(entries, 'm1000');
    await land(linked, STORED - PAGE_ROWS);
    expect(whole).toBe(1);
    // the whole journal comes: as many rows as the list had with its placeholders
    show([...stored, entries.at(-1)!]);
    dropHistory('s');
    expect(keys()).toContain('m1000');
    expect(atEnd()).toBe(false);
  });
});

describe('a failure written into the chat', () => {
  it("reads in the reader's words after a reload, with the host's own text kept under it", () => {
    mount(
      [
        { id: 'u', role: 'user', content: 'go on', isError: false },
        { id: 'e', role: 'assistant', content: '**QUOTA_EXCEEDED**\n\nInternal error: quota used up (code -32603)', isError: true },
        { id: 'x', role: 'assistant', content: '**NOT_A_CODE**', isError: true },
      ] as Entry[],
      null,
    );
    const text = list().textContent ?? '';
    expect(text).toContain('You hit your free usage limit.');
    expect(text).toContain('Internal error: quota used up (code -32603)');
    expect(text).not.toContain('**QUOTA_EXCEEDED**');
    // a message that only looks like one is shown as it was written
    expect(text).toContain('**NOT_A_CODE**');
  });
});

describe('a long chat whose rows the browser measures as it lays out a frame', () => {
  const STORED = 1000;
  // the rows above the store's have two lines: taken to be taller than their placeholders
  const stored: ChatMessageStored[] = Array.from({ length: STORED }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i < STORED - PAGE_ROWS ? `message ${i}\nsecond line` : `message ${i}`,
  }));
  const pageAt = (start: number): Page => ({ total: STORED, start, rows: stored.slice(start, start + PAGE_ROWS) });
  const entries: Entry[] = stored.slice(STORED - PAGE_ROWS);
  // every row is 120px high as the browser lays it out, more than the list takes it to be
  const ROW_PX = 120;

  // The resize observers of the page: `tell` is the browser's layout of a frame, which tells the
  // observers the size of each row they watch that changed (or was never told), before the frame
  // is painted.
  const observers = new Set<{ callback: ResizeObserverCallback; told: Map<Element, number>; self: ResizeObserver }>();
  const Real = globalThis.ResizeObserver;
  beforeAll(() => {
    globalThis.ResizeObserver = class {
      private readonly o: { callback: ResizeObserverCallback; told: Map<Element, number>; self: ResizeObserver };
      constructor(callback: ResizeObserverCallback) {
        this.o = { callback, told: new Map(), self: this as unknown as ResizeObserver };
        observers.add(this.o);
      }
      observe(el: Element) {
        this.o.told.set(el, -1);
      }
      unobserve(el: Element) {
        this.o.told.delete(el);
      }
      disconnect() {
        observers.delete(this.o);
      }
    } as unknown as typeof ResizeObserver;
  });
  afterAll(() => {
    globalThis.ResizeObserver = Real;
  });
  // a placeholder is as high as the box it holds and the row's padding
  const sizeOf = (row: Element) => {
    const unread = row.querySelector<HTMLElement>('[data-testid="message-unread"]');
    return unread ? parseFloat(unread.style.height) + 14 : ROW_PX;
  };
  function tell() {
    for (const o of [...observers]) {
      const changed = [...o.told].filter(([el, was]) => el.classList.contains('vrow') && was !== sizeOf(el));
      if (changed.length === 0) continue;
      for (const [el] of changed) o.told.set(el, sizeOf(el));
      o.callback(changed.map(([target]) => ({ target, borderBoxSize: [{ blockSize: sizeOf(target), inlineSize: 0 }] }) as unknown as ResizeObserverEntry), o.self);
    }
  }
  afterEach(() => {
    dropHistory('s');
    host.page.mockReset();
  });

  async function openInTheMiddle() {
    expect(placeHistory('s', pageAt(STORED - PAGE_ROWS), `m${STORED - PAGE_ROWS}`, () => undefined)).toBe(true);
    mount(entries, null);
    await firstFramePainted();
    act(() => tell());
    const middle = deferred<Page>();
    host.page.mockReturnValue(middle.promise);
    scrollTo(list().scrollHeight * 0.5);
    await framesPainted();
    act(() => tell());
    // the row at the top of the view, and how far into it the view starts
    const top = keys().filter((k) => placeOf(k)! <= list().scrollTop).sort((a, b) => placeOf(b)! - placeOf(a)!)[0]!;
    const place = Number(top.slice('unread:'.length));
    expect(Number.isInteger(place)).toBe(true);
    return { middle, place, into: list().scrollTop - placeOf(top)!, start: Math.floor(place / PAGE_ROWS) * PAGE_ROWS };
  }

  it('lays out the rows a page brings once: the commit reads none, the frame places them before it is painted', async () => {
    const { middle, place, into, start } = await openInTheMiddle();
    // what the commit reads of the rows and of the view would have the browser lay them out in it
    const measured = vi.spyOn(Element.prototype, 'getBoundingClientRect');
    const viewRead = vi.spyOn(Element.prototype, 'scrollTop', 'get');
    middle.resolve(pageAt(start));
    await act(async () => {
      await middle.promise;
    });
    expect(keys()).toContain(`m${place}`);
    expect(measured.mock.contexts.filter((el) => (el as Element).classList.contains('vrow'))).toHaveLength(0);
    expect(viewRead).not.toHaveBeenCalled();
    measured.mockRestore();
    viewRead.mockRestore();

    // the frame's layout tells the rows' sizes: they stand one below the other at those sizes and
    // the row at the top of the view is where it was, as soon as the observer has been told
    // (the rows that render mounts beside them are told in the frame after)
    const told = new Set(keys());
    tell();
    const shown = keys().filter((k) => k.startsWith('m') && told.has(k)).map((k) => Number(k.slice(1))).sort((a, b) => a - b);
    expect(shown.length).toBeGreaterThan(3);
    for (let i = 1; i < shown.length; i += 1)
      if (shown[i] === shown[i - 1]! + 1) expect(placeOf(`m${shown[i]}`)! - placeOf(`m${shown[i - 1]}`)!).toBe(ROW_PX);
    expect(list().scrollTop - placeOf(`m${place}`)!).toBeCloseTo(into, 0);
  });

  it('renders a page that lands after the task it came in, so that a frame can be drawn before it', async () => {
    const { middle, place, start } = await openInTheMiddle();
    middle.resolve(pageAt(start));
    await middle.promise;
    await Promise.resolve();
    expect(keys()).not.toContain(`m${place}`);
    await act(() => new Promise((done) => setTimeout(done, 50)));
    expect(keys()).toContain(`m${place}`);
  });
});
