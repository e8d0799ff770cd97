import { describe, expect, it } from 'vitest';
import { commonStart, completions, FolderRefusal, isDialogUnavailable, joinPath, listingError, parentOf, splitTyped } from './folderChooser';
import type { DirEntry } from '../api/files';

const dir = (name: string, isDir = true): DirEntry => ({ name, relativePath: name, isDir, size: 0, ext: '' });

describe('folder chooser paths', () => {
  it.each([
    ['/home/a/proj', '/home/a'],
    ['/home/a/proj/', '/home/a'],
    ['/home', '/'],
    ['/', null],
  ])('the parent of %s is %s', (path, parent) => expect(parentOf(path)).toBe(parent));

  it.each([
    ['/home/a', 'b', '/home/a/b'],
    ['/', 'etc', '/etc'],
  ])('joins %s and %s', (folder, name, out) => expect(joinPath(folder, name)).toBe(out));

  it.each([
    ['/home/a/pro', { folder: '/home/a', prefix: 'pro' }],
    ['/home/a/', { folder: '/home/a', prefix: '' }],
    ['/ho', { folder: '/', prefix: 'ho' }],
    ['~/code', { folder: '~', prefix: 'code' }],
    ['~', { folder: '~', prefix: '' }],
    ['relative/path', null],
  ])('splits the typed %s', (typed, out) => expect(splitTyped(typed)).toEqual(out));

  it('completes folders only, hides dot folders unless typed, sorts by name', () => {
    const rows = [dir('projects'), dir('Pictures'), dir('.config'), dir('pro.txt', false), dir('public')];
    expect(completions(rows, 'p')).toEqual(['Pictures', 'projects', 'public']);
    expect(completions(rows, 'pro')).toEqual(['projects']);
    expect(completions(rows, '.')).toEqual(['.config']);
    expect(completions(rows, '')).toEqual(['Pictures', 'projects', 'public']);
  });

  it('extends a prefix to what every candidate shares', () => {
    expect(commonStart(['project-a', 'project-b'], 'pr')).toBe('project-');
    expect(commonStart([], 'pr')).toBe('pr');
    expect(commonStart(['alpha'], 'al')).toBe('alpha');
  });

  it('tells a missing dialog from other failures', () => {
    expect(isDialogUnavailable(new Error('dialog unavailable'))).toBe(true);
    expect(isDialogUnavailable('project root is not a directory: /x')).toBe(false);
  });

});

describe('a folder the chooser cannot list', () => {
  const t = ((key: string, params: Record<string, string>) => `${key} ${JSON.stringify(params)}`) as unknown as Parameters<typeof listingError>[0];
  // the kind and the path come from the host's answer, whatever the words of an error
  const deep = `/tmp/${'a-rather-long-folder-name/'.repeat(4)}demo-proj`;
  it.each([
    ['a folder that does not exist, in words of the page', '/home/u/cdoe/', new FolderRefusal('missing', '/home/u/cdoe'), 'sidebar.addPathMissing {"path":"/home/u/cdoe"}'],
    ['a path of any length, as the host answered it', `${deep}/`, new FolderRefusal('missing', deep), `sidebar.addPathMissing {"path":"${deep}"}`],
    ['a file where a folder was asked for', '/home/u/notes.md', new FolderRefusal('notFolder', '/home/u/notes.md'), 'folder.notFolder {"path":"/home/u/notes.md"}'],
    ['a folder it may not read', '/root/', new FolderRefusal('unreadable', '/root'), 'folder.unreadable {"path":"/root"}'],
    ['any other failure, as the host said it, whatever its words', '/root/', new Error('project root not found: No such file or directory'), 'project root not found: No such file or directory'],
  ])('%s', (_, path, error, said) => expect(listingError(t, path, error)).toBe(said));
});
