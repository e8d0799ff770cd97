// @vitest-environment jsdom
import { act, createElement as h, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, settle } from '../testing/dom';
import { forkTitle, useProjectActions, useSessionActions, useSessionList } from './useSessionList';
import { SESSIONS_CHANGED_EVENT } from '../ui/sessionsChanged';
import { english, translate, type Params } from '../i18n/catalogue';
import type { MessageKey } from '../i18n/en';
import { Composer } from './Composer';
import type { QueueControls } from './QueuePanel';
import type { ProjectActions, SessionActions } from './Sidebar';
import { deferred } from '../testing/deferred';

const SESSIONS = 'vorrel.composerSessionDrafts';
const PROJECTS = 'vorrel.composerProjectDrafts';

/** The host's lists: what `sessions_list` and `projects_list` answer, and what they are asked. */
let host: { sessions: string[]; projects: string[]; held: ReturnType<typeof deferred<void>> | null };
let actions: { sessions: SessionActions; projects: ProjectActions; show(id: string): void } | null = null;

beforeEach(() => {
  localStorage.clear();
  host = { sessions: [], projects: [], held: null };
  window.__VORREL_INTERNALS__ = {
    invoke: async (command, args) => {
      const id = (args as { id?: string }).id;
      if (command === 'sessions_list') {
        const held = host.held;
        const rows = host.sessions.map((s) => ({ id: s, title: s, projectId: null }));
        await held?.promise;
        return rows;
      }
      if (command === 'projects_list') return host.projects.map((p) => ({ id: p, name: p, path: `/w/${p}` }));
      if (command === 'session_delete') host.sessions = host.sessions.filter((s) => s !== id);
      if (command === 'project_remove') host.projects = host.projects.filter((p) => p !== id);
      return null;
    },
    listen: () => () => undefined,
  };
});
let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  actions = null;
  delete window.__VORREL_INTERNALS__;
});

const queue = new Proxy({ items: [], held: false, midTurn: false }, { get: (t, k) => (k in t ? t[k as keyof typeof t] : () => undefined) }) as unknown as QueueControls;

const none = () => undefined;
const t = (key: string) => key;
// every question is answered yes
const ask = () => Promise.resolve(true);

/** The sidebar's lists and menus, with the composer of one chat beside them. */
function Workbench({ first }: { first: string }) {
  const [shown, show] = useState(first);
  const list = useSessionList(none);
  const sessions = useSessionActions({ list, report: none, ask, t, viewed: () => shown, viewSession: none, openRewind: none, openOptions: none });
  const projects = useProjectActions({ list, report: none, ask, t, viewSession: none });
  useEffect(() => {
    actions = { sessions, projects, show };
  }, [sessions, projects]);
  return h(Composer, { sessionId: shown, projectId: null, mode: 'agent', goal: false, busy: false, sending: false, skills: [], skillsLoading: false, queue, onSend: () => true, onStop: none, onCommand: none });
}

const kept = (key: string) => Object.keys(JSON.parse(localStorage.getItem(key) ?? '{}') as object).sort();

function type(text: string) {
  const el = document.querySelector<HTMLTextAreaElement>('[data-testid="composer-input"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the drafts of deleted chats and removed projects go with them', () => {
  it.each([
    ['a chat deleted from its menu', () => actions!.sessions.remove('s2', 'Two'), ['s1', 's3'], ['', 'p1', 'p2']],
    [
      'a chat deleted on another page (the list read again)',
      () => {
        host.sessions = ['s1', 's3'];
        window.dispatchEvent(new Event(SESSIONS_CHANGED_EVENT));
      },
      ['s1', 's3'],
      ['', 'p1', 'p2'],
    ],
    [
      // the host answers an empty list also when it could not read its own: only the deleted chat goes
      'the last chat listed deleted from its menu',
      () => {
        host.sessions = ['s2'];
        actions!.sessions.remove('s2', 'Two');
      },
      ['s1', 's3'],
      ['', 'p1', 'p2'],
    ],
    ['a project removed from its menu', () => actions!.projects.remove('p2', 'Two'), ['s1', 's2', 's3'], ['', 'p1']],
  ])('%s', async (_, change, sessionDrafts, projectDrafts) => {
    localStorage.setItem(SESSIONS, JSON.stringify({ s1: 'one', s2: 'two', s3: 'three, a chat not opened' }));
    localStorage.setItem(PROJECTS, JSON.stringify({ p1: 'new in p1', p2: 'new in p2', '': 'a new chat outside projects' }));
    host.sessions = ['s1', 's2', 's3'];
    host.projects = ['p1', 'p2'];
    view = render(h(Workbench, { first: 's1' }));
    await settle();
    expect([kept(SESSIONS), kept(PROJECTS)]).toEqual([['s1', 's2', 's3'], ['', 'p1', 'p2']]);
    act(change);
    await settle();
    expect([kept(SESSIONS), kept(PROJECTS)]).toEqual([sessionDrafts, projectDrafts]);
  });

  it('a draft typed in a chat the list asked for before does not know yet stays', async () => {
    localStorage.setItem(SESSIONS, JSON.stringify({ s1: 'one', s2: 'two' }));
    host.sessions = ['s1', 's2'];
    host.projects = ['p1'];
    view = render(h(Workbench, { first: 's1' }));
    await settle();
    // s2 is deleted on another page and the list asked for; a chat is made and typed in before
    // the host answers
    host.sessions = ['s1'];
    host.held = deferred<void>();
    act(() => window.dispatchEvent(new Event(SESSIONS_CHANGED_EVENT)));
    host.sessions = ['s1', 'made'];
    act(() => actions!.show('made'));
    type('for the new chat');
    host.held.resolve();
    await settle();
    expect(kept(SESSIONS)).toEqual(['made', 's1']);
  });
});

describe('forkTitle', () => {
  it.each([
    ['en', 'Payments', 'Fork of Payments'],
    ['es', 'Pasarela de pagos', 'Bifurcación de Pasarela de pagos'],
    ['es', 'Bifurcación de Pasarela de pagos', 'Bifurcación de Pasarela de pagos'],
    ['es', '  Cupones ', 'Bifurcación de Cupones'],
    ['ja', 'ログイン', 'ログイン のフォーク'],
    ['ja', 'ログイン のフォーク', 'ログイン のフォーク'],
    // a title that is only the words around the name is a name of its own
    ['en', 'Fork of', 'Fork of Fork of'],
  ] as const)('%s: a fork of “%s” is “%s”', async (lang, title, expected) => {
    const words = lang === 'en' ? null : (await import(`../i18n/locales/${lang}.ts`)).default;
    const t = (key: MessageKey, params?: Params) => (words ? translate(words, key, params, lang) : english(key, params));
    expect(forkTitle(t, title)).toBe(expected);
  });
});
