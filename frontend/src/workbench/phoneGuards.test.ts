// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createElement as h } from 'react';
import { skillsList } from '../api/session';
import { ChatNotices } from '../controls/ChatNotices';
import { useRememberLastSession } from '../hooks/rememberLastSession';
import { mirrorMethodOf } from '../host/mirror';
import { render, settle } from '../testing/dom';
import { asDesktopWindow, asMirrorLink, asNoHost } from '../testing/pages';
import { sidebarProps } from './sidebarFixture';
import { Sidebar } from './Sidebar';
import { useAppSettings } from './useAppSettings';

// The page as the computer's window and as a mirror link (a phone) load it: what each piece asks
// the host for by itself. The host is the page's own transport (`invoke`) answering nothing much;
// which page it is comes from where the page runs, as in a browser.
const host = vi.hoisted(() => ({ calls: [] as string[] }));
vi.mock('../host', async (original) => ({
  ...(await original<typeof import('../host')>()),
  invoke: (command: string) => {
    host.calls.push(command);
    return Promise.resolve(null);
  },
}));

function SettingsUser() {
  useAppSettings(() => undefined);
  return null;
}

function Remembering() {
  useRememberLastSession('s1', [{ id: 's1' }], () => undefined);
  return null;
}


/** Each piece that asks the host by itself as it shows, and the command it asks. */
const PIECES: [string, () => Promise<void>, string][] = [
  ['the settings (a store file set aside)', () => mount(h(SettingsUser)), 'store_take_quarantine'],
  ['the chat reopened at start', () => mount(h(Remembering)), 'settings_remember_last_session'],
  ['the notice of an interrupted tool', () => mount(h(ChatNotices, { sessionId: 's1', state: null })), 'session_interrupt_context'],
  ['the skills of a project', () => skillsList('/work/site').then(() => undefined), 'skills_list'],
];

let unmount: (() => void) | null = null;
async function mount(element: Parameters<typeof render>[0]) {
  unmount = render(element).unmount;
  for (let i = 0; i < 3; i += 1) await settle();
}

beforeEach(() => {
  host.calls.length = 0;
});
afterEach(() => {
  unmount?.();
  unmount = null;
  asNoHost();
});

describe('what the page asks for by itself', () => {
  it.each(PIECES)('%s: the computer’s window asks the host', async (_, show, command) => {
    asDesktopWindow();
    await show();
    expect(host.calls).toContain(command);
  });

  it.each(PIECES)('%s: a mirror link asks nothing the mirror refuses', async (_, show, command) => {
    asMirrorLink();
    await show();
    expect(host.calls).not.toContain(command);
    expect(host.calls.filter((c) => mirrorMethodOf(c) === undefined)).toEqual([]);
  });
});

describe('the Trust of a project', () => {
  const trust = () => [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Trust');

  it.each([
    ['the computer’s window', asDesktopWindow, 1],
    ['a mirror link, where trusting a project is not served', asMirrorLink, 0],
  ])('is offered on %s', async (_, where, offered) => {
    where();
    await mount(h(Sidebar, sidebarProps()));
    expect(trust()).toHaveLength(offered);
  });
});
