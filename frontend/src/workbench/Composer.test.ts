// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Attachment } from '../files/mediaApi';
import { Composer } from './Composer';
import type { QueueControls } from './QueuePanel';
import { deferred } from '../testing/deferred';
import { render, settle } from '../testing/dom';

// the queue's controls are not what these cases look at
const queue = new Proxy({ items: [], held: false, midTurn: false }, { get: (t, k) => (k in t ? t[k as keyof typeof t] : () => undefined) }) as unknown as QueueControls;

type Shown = { sessionId: string | null; projectId: string | null };
let show: (next: Shown) => void = () => undefined;
let sent: string[] = [];
let sentFiles: string[][] = [];

function Pane({ first }: { first: Shown }) {
  const [shown, setShown] = useState(first);
  useEffect(() => {
    show = setShown;
  }, []);
  return h(Composer, {
    ...shown,
    mode: 'agent',
    goal: false,
    busy: false,
    sending: false,
    skills: [],
    skillsLoading: false,
    queue,
    onSend: (text: string, attachments: Attachment[]) => {
      sent.push(text);
      sentFiles.push(attachments.map((a) => a.name));
      return true;
    },
    onStop: () => undefined,
    onCommand: () => undefined,
  });
}

let view: ReturnType<typeof render> | null = null;
async function mount(first: Shown) {
  view = render(h(Pane, { first }));
  await settle();
}
beforeEach(() => {
  localStorage.clear();
  sent = [];
  sentFiles = [];
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const box = () => document.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]')!;

function type(text: string) {
  const el = box();
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function open(sessionId: string | null, projectId: string | null = 'p1') {
  act(() => show({ sessionId, projectId }));
}

describe('the composer keeps a draft per chat', () => {
  it.each([
    ['another chat', 'chat-b', 'p1'],
    ['a new chat of the project', null, 'p1'],
    ['a new chat of another project', null, 'p2'],
  ])('a draft typed in one chat is not in %s, and is there again on coming back', async (_, otherSession, otherProject) => {
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    type('draft meant for todo chat');
    open(otherSession, otherProject);
    expect(box().value).toBe('');
    type('the other one');
    open('chat-a');
    expect(box().value).toBe('draft meant for todo chat');
    open(otherSession, otherProject);
    expect(box().value).toBe('the other one');
  });

  it('each chat finds its own draft after a reload', async () => {
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    type('for a');
    open('chat-b');
    type('for b');
    view!.unmount();
    await mount({ sessionId: 'chat-b', projectId: 'p1' });
    expect(box().value).toBe('for b');
    open('chat-a');
    expect(box().value).toBe('for a');
  });

  it("a message sent from a new chat takes its draft along, and leaves the other chats' drafts", async () => {
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    type('for a');
    open(null);
    type('first message');
    act(() => {
      box().form!.requestSubmit();
      // the chat made for the message is shown in the same update
      show({ sessionId: 'chat-new', projectId: 'p1' });
    });
    expect(sent).toEqual(['first message']);
    expect(box().value).toBe('');
    open(null);
    expect(box().value).toBe('');
    open('chat-a');
    expect(box().value).toBe('for a');
  });

  it('the one draft kept before goes to the chat shown first, and only to it', async () => {
    localStorage.setItem('vorrel.composerDraft', 'typed long ago');
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    expect(box().value).toBe('typed long ago');
    open('chat-b');
    expect(box().value).toBe('');
    view!.unmount();
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    expect(box().value).toBe('typed long ago');
  });
});

describe('the attachments of a draft stay with its chat', () => {
  // the desktop's drop on the window, and the host's answer on what the dropped paths are
  let dropped: ((payload: unknown) => void)[] = [];
  let classified: ReturnType<typeof deferred<unknown>>[] = [];
  beforeEach(() => {
    dropped = [];
    classified = [];
    window.__VORREL_INTERNALS__ = {
      invoke: (command, args) => {
        if (command !== 'paths_classify') return Promise.resolve(null);
        const answer = deferred<unknown>();
        classified.push(answer);
        const paths = (args as { paths: string[] }).paths;
        return answer.promise.then(() => paths.map((path) => ({ path, name: path.split('/').pop(), isDir: false, exists: true })));
      },
      listen: (event, handler) => {
        if (event === 'window://drop') dropped.push(handler);
        return () => (dropped = dropped.filter((h) => h !== handler));
      },
    };
  });
  afterEach(() => {
    delete window.__VORREL_INTERNALS__;
  });
  // attachments are kept for the page's lifetime: each case has chats and projects of its own
  let run = 0;
  beforeEach(() => void run++);
  const at = (chat: string | null, project: string | null = 'p1'): Shown => ({ sessionId: chat && `${chat}-${run}`, projectId: `${project}-${run}` });
  const go = (chat: string | null, project?: string) => act(() => show(at(chat, project)));

  const chips = () => Array.from(document.querySelectorAll('[data-testid="attachment-chip"]'), (c) => c.textContent);
  /** Drops `path` on the window; the host tells what it is once `answered` runs. */
  function drop(path: string) {
    act(() => dropped.forEach((h) => h({ paths: [path] })));
    const answer = classified.at(-1)!;
    return async () => {
      answer.resolve(null);
      await settle();
    };
  }
  function submit(thenShow?: Shown) {
    act(() => {
      box().form!.requestSubmit();
      if (thenShow) show(thenShow);
    });
  }

  it.each([
    ['another chat', 'chat-b', 'p1'],
    ['a new chat of the project', null, 'p1'],
    ['a new chat of another project', null, 'p2'],
  ])('a file attached in one chat is not in %s, and is there again on coming back', async (_, otherSession, otherProject) => {
    await mount(at('chat-a'));
    await drop('/w/plan.md')();
    expect(chips()).toEqual(['plan.md']);
    go(otherSession, otherProject);
    expect(chips()).toEqual([]);
    await drop('/w/other.png')();
    go('chat-a');
    expect(chips()).toEqual(['plan.md']);
    go(otherSession, otherProject);
    expect(chips()).toEqual(['other.png']);
    // the composer shown again (another page was open in between) finds them as well
    view!.unmount();
    await mount(at('chat-a'));
    expect(chips()).toEqual(['plan.md']);
  });

  it('a file the host answers for after another chat is shown goes to the chat it was dropped in', async () => {
    await mount(at('chat-a'));
    const answered = drop('/w/late.pdf');
    go('chat-b');
    await answered();
    expect(chips()).toEqual([]);
    go('chat-a');
    expect(chips()).toEqual(['late.pdf']);
  });

  it("sending takes the chat's own files along and leaves the other chats' files", async () => {
    await mount(at('chat-a'));
    await drop('/w/a.txt')();
    go('chat-b');
    await drop('/w/b.txt')();
    go(null);
    await drop('/w/first.txt')();
    type('first message');
    // the chat made for the message is shown in the same update
    submit(at('chat-new'));
    expect(sentFiles).toEqual([['first.txt']]);
    expect(chips()).toEqual([]);
    go(null);
    expect(chips()).toEqual([]);
    go('chat-b');
    type('with b');
    submit();
    expect(sentFiles).toEqual([['first.txt'], ['b.txt']]);
    expect(chips()).toEqual([]);
    go('chat-a');
    expect(chips()).toEqual(['a.txt']);
  });
});

describe('the slash menu as a screen reader hears it', () => {
  it('the message box names the list it opened and points at the entry the arrows chose', async () => {
    await mount({ sessionId: 'chat-a', projectId: 'p1' });
    type('/');
    const told = () => {
      const list = document.getElementById(box().getAttribute('aria-controls') ?? '');
      const entry = document.getElementById(box().getAttribute('aria-activedescendant') ?? '');
      return { list: list?.getAttribute('role'), named: !!list?.getAttribute('aria-label'), entry: entry?.getAttribute('aria-selected'), inList: !!entry && !!list?.contains(entry) };
    };
    expect(told()).toEqual({ list: 'listbox', named: true, entry: 'true', inList: true });
    const first = box().getAttribute('aria-activedescendant');
    act(() => {
      box().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    expect(box().getAttribute('aria-activedescendant')).not.toBe(first);
    expect(told()).toEqual({ list: 'listbox', named: true, entry: 'true', inList: true });
    // closed, the box points at nothing
    type('');
    expect([box().getAttribute('aria-controls'), box().getAttribute('aria-activedescendant')]).toEqual([null, null]);
  });
});
