// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../api/session';
import { act, createElement as h, type ComponentProps } from 'react';
import { Sidebar } from './Sidebar';
import { click, focusedName, press, render, settle } from '../testing/dom';
import { missingFolder, sidebarProps } from './sidebarFixture';
import type { AddProjectOutcome } from './projectAdd';
import { I18nProvider, useLocale } from '../i18n/react';
import en from '../i18n/en';

const missing = missingFolder;

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

async function sidebar(overrides: Partial<ComponentProps<typeof Sidebar>> = {}) {
  view = render(
    h(Sidebar, sidebarProps(overrides)),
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

/** Types `text` into the sidebar's path field and presses its Add button. */
async function addByPath(text: string) {
  const field = document.querySelector<HTMLInputElement>('[aria-label="Project folder path"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const add = [...document.querySelectorAll<HTMLButtonElement>('.add-path button')].find((b) => b.textContent === 'Add')!;
  click(add);
  await settle();
  await settle();
  return field;
}

describe('adding a project by its path in the sidebar', () => {
  it.each<[string, AddProjectOutcome, string, string, string, string | null]>([
    // [case, the add's outcome, field after, message role, message text, project marked]
    ['a refused path', { ok: false, path: '/work/gone', refusal: missing('/work/gone') }, '/work/gone', 'alert', '/work/gone does not exist. Check the path and try again.', null],
    ['a folder already listed', { ok: true, project: { id: 'p1', name: 'site', path: '/work/site' } as Partial<Project> as Project }, '', 'status', '“site” is already in your projects.', 'p1'],
  ])('%s: the field, the message and the listed project', async (_, outcome, field, role, text, marked) => {
    await sidebar({ onAddProjectPath: () => Promise.resolve(outcome) });
    const input = await addByPath(outcome.ok ? '/work/site' : outcome.path);
    expect(input.value).toBe(field);
    const message = document.querySelector('[data-testid="project-add-message"]');
    expect([message?.getAttribute('role'), message?.textContent]).toEqual([role, text]);
    const found = [...document.querySelectorAll('.project-group.project-found')].map((el) => el.getAttribute('data-project-id'));
    expect(found).toEqual(marked ? [marked] : []);
  });

  it('takes the old message away once the text changes', async () => {
    await sidebar({ onAddProjectPath: (path) => Promise.resolve({ ok: false, path, refusal: missing(path) }) });
    await addByPath('/work/gone');
    expect(document.querySelector('[data-testid="project-add-message"]')).not.toBeNull();
    const field = document.querySelector<HTMLInputElement>('[aria-label="Project folder path"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, '/work/gon');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(document.querySelector('[data-testid="project-add-message"]')).toBeNull();
    expect(field.value).toBe('/work/gon');
  });
});

describe('after a project is added', () => {
  const site = { id: 'p1', name: 'site', path: '/work/site' } as Partial<Project> as Project;
  const fresh = { id: 'p2', name: 'shop', path: '/work/shop' } as Partial<Project> as Project;
  it.each([
    ['a new project, by its path', fresh, () => addByPath('/work/shop')],
    ['a project already listed, by its path', site, () => addByPath('/work/site')],
    ['a folder chosen in the chooser', fresh, () => click([...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Add project')!)],
  ])('%s: the chat shown next is one of that project', async (_, project, add) => {
    const openChatIn = vi.fn();
    await sidebar({
      onAddProjectPath: () => Promise.resolve({ ok: true, project }),
      onAddProject: () => Promise.resolve({ ok: true, project }),
      onNewChatIn: openChatIn,
    });
    await add();
    await settle();
    expect(openChatIn.mock.calls).toEqual([[project.id]]);
  });

  it('opens no chat when the add is refused', async () => {
    const openChatIn = vi.fn();
    await sidebar({ onNewChatIn: openChatIn });
    await addByPath('/work/gone');
    expect(openChatIn).not.toHaveBeenCalled();
  });
});

describe("the add's message after a change of language", () => {
  it('is said again in the new language while it shows', async () => {
    let choose: ReturnType<typeof useLocale>['chooseLocale'] = () => Promise.resolve('en');
    function Chooser() {
      choose = useLocale().chooseLocale;
      return null;
    }
    const props = sidebarProps({ projects: [], sessions: [] });
    view = render(h(I18nProvider, { locale: 'en', catalogue: en, children: [h(Chooser, { key: 'c' }), h(Sidebar, { key: 's', ...props })] }));
    await addByPath('/work/gone');
    const message = () => document.querySelector('[data-testid="project-add-message"]')?.textContent;
    expect(message()).toBe('/work/gone does not exist. Check the path and try again.');
    await act(async () => {
      await choose('fr');
    });
    const french = (await import('../i18n/locales/fr')).default['sidebar.addPathMissing']!.replace('{path}', '/work/gone');
    expect(message()).toBe(french);
  });
});
