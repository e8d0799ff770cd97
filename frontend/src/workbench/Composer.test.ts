// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Composer, type QueueControls } from './Composer';
import { render, settle } from '../testing/dom';

// the queue's controls are not what these cases look at
const queue = new Proxy({ items: [], held: false, midTurn: false }, { get: (t, k) => (k in t ? t[k as keyof typeof t] : () => undefined) }) as unknown as QueueControls;

type Shown = { sessionId: string | null; projectId: string | null };
let show: (next: Shown) => void = () => undefined;
let sent: string[] = [];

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
    onSend: (text: string) => {
      sent.push(text);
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
