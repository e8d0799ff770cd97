// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { createElement as h } from 'react';
import { Sidebar, type ProjectActions, type SessionActions } from './Sidebar';
import { click, focusedName, press, render, settle } from '../testing/dom';

// the menus' actions are not what these cases look at
const none = <T extends object>() => new Proxy({}, { get: () => () => undefined }) as T;

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

async function sidebar() {
  view = render(
    h(Sidebar, {
      projects: [{ id: 'p1', name: 'site', path: '/work/site' }],
      sessions: [{ id: 's1', projectId: 'p1', title: 'First chat' }],
      selectedId: null,
      unread: [],
      muted: [],
      busy: {},
      planPending: {},
      actions: none<SessionActions>(),
      projectActions: none<ProjectActions>(),
      onSelect: () => undefined,
      onAddProject: () => undefined,
      onAddProjectPath: () => undefined,
      onTrustProject: () => undefined,
      onNewChatIn: () => undefined,
      onOpenSettings: () => undefined,
      onSearch: () => undefined,
      onCliSessions: () => undefined,
    }),
  );
  // the menus' entries that ask the host first have had their (failed) answer
  await settle();
}

function openFromKeyboard(label: string): HTMLElement {
  const button = document.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;
  button.focus();
  click(button); // what Enter on a focused button does
  return button;
}

describe('the sidebar menus from the keyboard', () => {
  it.each([
    // the chat menu: its own entries, then those of its export and extra parts
    ['chat', 'Session actions', 'Rename', ['ArrowDown', 'Pin'], ['ArrowUp', 'Rename'], ['ArrowUp', 'Delete'], ['Home', 'Rename']],
    // the project menu: the CLI entry, disabled with no CLI session found, is passed over
    [
      'project',
      'Project menu of site',
      'Rename project',
      ['End', 'Remove from the list'],
      ['ArrowDown', 'Rename project'],
      ['End', 'Remove from the list'],
      ['ArrowUp', 'What the agent sees'],
      ['ArrowUp', 'Archive its chats'],
    ],
  ])('the %s menu takes the focus, answers the arrows and gives the focus back on Escape', async (_, opener, first, ...moves) => {
    await sidebar();
    const button = openFromKeyboard(opener);
    await settle();
    expect(document.querySelector('[role="menu"]')).not.toBeNull();
    expect(focusedName()).toBe(first);
    for (const [key, to] of moves as [string, string][]) {
      press(key);
      expect([key, focusedName()]).toEqual([key, to]);
    }
    press('Escape');
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
