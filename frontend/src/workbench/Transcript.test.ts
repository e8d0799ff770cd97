// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Entry } from './sessionStore';
import { Transcript } from './Transcript';
import { render } from '../testing/dom';

// jsdom lays nothing out: the list's box is 600px high, its content as high as its rows are
// taken to be, and its scroll position stays within them, as a browser keeps it.
const BOX_PX = 600;
const scrolled = new WeakMap<Element, number>();
const isList = (el: Element) => el.classList.contains('vlist');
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
const atEnd = () => list().scrollHeight - list().scrollTop - list().clientHeight < 1;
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
