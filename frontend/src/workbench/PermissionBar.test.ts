// @vitest-environment jsdom
import { act, createElement as h, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PermissionBar } from './Prompts';
import { click, press, render, settle } from '../testing/dom';

// the host answers when the case lets it (`answered`)
const host = vi.hoisted(() => {
  const waiting: (() => void)[] = [];
  return {
    waiting,
    resolve: vi.fn<(answer: { decision: string; optionId: string }) => Promise<void>>(() => new Promise((done) => void waiting.push(done))),
  };
});
vi.mock('../api/session', () => ({ sessionResolvePermission: host.resolve }));

const request = {
  sessionId: 's1',
  rpcId: 7,
  toolName: 'execute',
  title: 'Print the date',
  options: [
    { optionId: 'opt-no', name: 'Reject', kind: 'reject_once' },
    { optionId: 'opt-once', name: 'Allow once', kind: 'allow_once' },
  ],
};

/** The bar above the composer, as the chat pane shows it: gone once its request is answered. */
function Pane() {
  const [open, setOpen] = useState(true);
  return h(
    'div',
    null,
    h('button', { type: 'button' }, 'Elsewhere'),
    open && h(PermissionBar, { request, timeoutSec: 0, onResolved: () => setOpen(false) }),
    h('textarea', { 'data-testid': 'composer-input', 'aria-label': 'Message' }),
  );
}

let view: ReturnType<typeof render> | null = null;
beforeEach(() => {
  host.resolve.mockClear();
  view = render(h(Pane));
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const bar = () => document.querySelector('[data-testid="permission-bar"]');
const barButton = (label: string) => [...bar()!.querySelectorAll('button')].find((b) => b.textContent === label)!;
const byText = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === label)!;
const composer = () => document.querySelector<HTMLElement>('[data-testid="composer-input"]')!;
const answers = () => host.resolve.mock.calls.map(([a]) => [a.decision, a.optionId]);

/** The host answers the request; until then the buttons are disabled, and (as in a browser) a focused one gives the focus up to the page. */
async function answered() {
  await settle();
  const focused = document.activeElement;
  if (focused instanceof HTMLButtonElement && focused.disabled) {
    // jsdom blurs only what can take the focus
    focused.disabled = false;
    act(() => focused.blur());
    focused.disabled = true;
  }
  expect(document.activeElement).toBe(document.body);
  act(() => host.waiting.splice(0).forEach((done) => done()));
  await settle();
}

describe('Escape and the permission bar', () => {
  it("Escape in the composer is the composer's; Escape in the bar denies", async () => {
    composer().focus();
    press('Escape');
    await settle();
    expect(answers()).toEqual([]);
    expect(bar()).not.toBeNull();
    barButton('Allow once').focus();
    press('Escape');
    await answered();
    expect(answers()).toEqual([['deny', 'opt-no']]);
    expect(bar()).toBeNull();
  });
});

describe('the focus after the permission bar is answered', () => {
  // a control the user tabbed in from (the model select below the bar) would take the next
  // arrow key as a change of its own: a keyboard answer hands the focus to the message box
  it.each([
    ['the composer', composer],
    ['another control', () => byText('Elsewhere')],
  ])('goes to the composer after a keyboard answer, coming from %s', async (_, from) => {
    from().focus();
    barButton('Deny').focus();
    press('Escape');
    await answered();
    expect(bar()).toBeNull();
    expect(document.activeElement).toBe(composer());
  });

  it('goes to the composer when it came from nowhere', async () => {
    barButton('Allow once').focus();
    click(barButton('Allow once')); // what Enter on the focused button does
    await answered();
    expect(answers()).toEqual([['allow_once', 'opt-once']]);
    expect(document.activeElement).toBe(composer());
  });
});

describe('a request the host no longer holds', () => {
  // Answered in another window, or by a stop: the bar gives way (to the requests waiting behind
  // it, or to none) and says why in the user's words, not the host's; any other failure stays.
  it.each<[string, string, boolean]>([
    ['gives way when another window answered it', 'stale permission request — this approval no longer matches the pending gate', true],
    ['gives way when it expired', 'no pending permission on this chat — request expired or was cancelled', true],
    ['stays with the reason when the agent is gone', 'agent process is no longer running; permission request expired — reopen the chat', false],
  ])('%s', async (_, reason, goes) => {
    view?.unmount();
    const resolved = vi.fn();
    const gone = vi.fn();
    host.resolve.mockImplementationOnce(() => Promise.reject(new Error(reason)));
    view = render(h(PermissionBar, { request, timeoutSec: 0, onResolved: resolved, onGone: gone }));
    click(barButton('Allow once'));
    await settle();
    expect(resolved).toHaveBeenCalledTimes(goes ? 1 : 0);
    expect(gone.mock.calls).toEqual(goes ? [['This request was already answered or has expired.']] : []);
    expect(bar()!.querySelector('[role="alert"]')?.textContent ?? null).toBe(goes ? null : reason);
  });
});
