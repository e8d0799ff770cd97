// @vitest-environment jsdom
import { act, createElement as h, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FolderChooser } from './FolderChooser';
import { click, render, settle } from '../testing/dom';

// the host answers the folder a typed path names, or the kind of its refusal, as fields
const listed = (path: string, folders = ['site']) => ({ path, refusal: null, folders, files: [], filesRefusal: null });
const refused = (path: string, refusal: string) => ({ path, refusal, folders: [], files: [], filesRefusal: null });
vi.mock('../api/files', () => ({
  fsListFolders: ({ path }: { path: string }) => Promise.resolve(listed(path === '~' ? '/home/user' : path.replace(/\/+$/, ''))),
}));

let chosen: string[] = [];

/** The control that opens the chooser, which is gone once a folder is chosen. */
function Opener({ accept }: { accept?: (path: string) => Promise<string | null> }) {
  const [open, setOpen] = useState(false);
  return h(
    'div',
    null,
    h('button', { type: 'button', onClick: () => setOpen(true) }, 'Add project'),
    open &&
      h(FolderChooser, {
        title: 'Choose a folder',
        accept,
        onChoose: (path: string) => {
          chosen.push(path);
          setOpen(false);
        },
        onCancel: () => setOpen(false),
      }),
  );
}

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  chosen = [];
});

/** Enter where the focus is; unless a handler took it, the browser then presses the focused button with it. */
function pressEnter() {
  const target = document.activeElement as HTMLElement;
  const down = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(down));
  const now = document.activeElement;
  if (!down.defaultPrevented && now instanceof HTMLButtonElement) click(now);
}

/** Types `text` into the chooser's path field. */
function type(text: string) {
  const field = document.querySelector<HTMLInputElement>('[data-testid="folder-chooser-path"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  return field;
}

describe('the folder chooser', () => {
  it('stays open with what was typed when the chosen folder is refused, and closes once one is taken', async () => {
    const accept = (path: string) => Promise.resolve(path.endsWith('.txt') ? `${path} is a file, not a folder.` : null);
    view = render(h(Opener, { accept }));
    click(document.querySelector('button')!);
    await settle();
    const field = type('/home/user/notes.txt');
    await settle();
    pressEnter();
    await settle();
    expect(chosen).toEqual([]);
    expect(document.querySelector('[data-testid="folder-chooser"]')).not.toBeNull();
    expect(field.value).toBe('/home/user/notes.txt');
    expect(document.querySelector('[data-testid="folder-chooser-error"]')?.textContent).toBe('/home/user/notes.txt is a file, not a folder.');
    type('/home/user/site');
    await settle();
    click(document.querySelector<HTMLElement>('[data-testid="folder-chooser-choose"]')!);
    await settle();
    expect(chosen).toEqual(['/home/user/site']);
    expect(document.querySelector('[data-testid="folder-chooser"]')).toBeNull();
  });

  it('Enter in its path field chooses the folder once and opens nothing again', async () => {
    view = render(h(Opener));
    const opener = document.querySelector('button')!;
    opener.focus();
    click(opener);
    await settle();
    const field = document.querySelector<HTMLInputElement>('[data-testid="folder-chooser-path"]')!;
    expect(document.activeElement).toBe(field);
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, '/home/user/site');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle();
    pressEnter();
    await settle();
    expect(chosen).toEqual(['/home/user/site']);
    expect(document.querySelector('[data-testid="folder-chooser"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('keeps a path typed before its first folder is listed', async () => {
    view = render(h(Opener));
    click(document.querySelector('button')!);
    // typed at once, while the host has not yet answered with the home folder
    type('/home/user/si');
    await settle();
    expect(document.querySelector<HTMLInputElement>('[data-testid="folder-chooser-path"]')!.value).toBe('/home/user/si');
    pressEnter();
    await settle();
    expect(chosen).toEqual(['/home/user/si']);
  });

  it('Tab completes a name begun in its path, and otherwise leaves the field for the list and the buttons', async () => {
    view = render(h(Opener));
    click(document.querySelector('button')!);
    await settle();
    const field = document.querySelector<HTMLInputElement>('[data-testid="folder-chooser-path"]')!;
    const tab = (shiftKey = false) => {
      const down = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      act(() => void field.dispatchEvent(down));
      return down.defaultPrevented;
    };
    type('/home/user/si');
    expect(tab()).toBe(true);
    await settle();
    expect(field.value).toBe('/home/user/site/');
    // nothing begun: the key is the browser's, which moves the focus on
    expect(tab()).toBe(false);
    expect(tab(true)).toBe(false);
    type('/home/user/nothing-like-it');
    expect(tab()).toBe(false);
  });

  it('says a folder mistyped on the way does not exist, and no more once the path is back in the folder listed', async () => {
    const files = await import('../api/files');
    const list = vi.spyOn(files, 'fsListFolders').mockImplementation(({ path }: { path: string }) =>
      Promise.resolve(path.startsWith('/home/user/sote') ? refused(path, 'missing') : listed(path === '~' ? '/home/user' : path.replace(/\/+$/, ''))),
    );
    try {
      view = render(h(Opener));
      click(document.querySelector('button')!);
      await settle();
      const error = () => document.querySelector('[data-testid="folder-chooser-error"]')?.textContent ?? null;
      type('/home/user/sote/x');
      await settle();
      expect(error()).not.toBeNull();
      expect(error()).not.toContain('project root');
      type('/home/user/si');
      await settle();
      expect(error()).toBeNull();
    } finally {
      list.mockRestore();
    }
  });

  it('lists the folder typed after a first folder it could not list, and its words follow the typed path', async () => {
    const files = await import('../api/files');
    const deep = `/tmp/${'a-rather-long-folder-name/'.repeat(4)}demo-proj`;
    const list = vi.spyOn(files, 'fsListFolders').mockImplementation(({ path }: { path: string }) =>
      Promise.resolve(path === '~' ? refused('/home/user', 'unreadable') : path === `${deep}/nope` ? refused(path, 'missing') : listed(path.replace(/\/+$/, ''), ['src'])),
    );
    try {
      view = render(h(Opener));
      click(document.querySelector('button')!);
      await settle();
      const error = () => document.querySelector('[data-testid="folder-chooser-error"]')?.textContent ?? null;
      const names = () => [...document.querySelectorAll('[data-testid="folder-chooser-entry"]')].map((e) => e.textContent);
      expect(error()).toContain('/home/user');
      expect(names()).toEqual([]);
      type(`${deep}/nope/`);
      await settle();
      expect(error()).toContain(`${deep}/nope`);
      type(`${deep}/`);
      await settle();
      expect(error()).toBeNull();
      expect(names()).toEqual(['src/']);
    } finally {
      list.mockRestore();
    }
  });
});
