import { describe, expect, it } from 'vitest';
import { commonStart, completions, isDialogUnavailable, joinPath, listingError, parentOf, refusedFolder, splitTyped } from './folderChooser';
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

  it.each([
    ['not a file: /home/a/code', '/home/a/code'],
    ['not a file: relative/x', null],
    ['path not found: No such file or directory', null],
  ])('reads the folder named by the refusal %s', (text, out) => expect(refusedFolder(text)).toBe(out));
});

describe('a folder the chooser cannot list', () => {
  const t = ((key: string, params: Record<string, string>) => `${key} ${JSON.stringify(params)}`) as unknown as Parameters<typeof listingError>[0];
  it.each([
    ['a folder that does not exist, in words of the page', '/home/u/cdoe/', new Error('project root not found: No such file or directory'), 'sidebar.addPathMissing {"path":"/home/u/cdoe"}'],
    ['a folder outside the trusted projects, where only they may be listed', '/home/u/code/', new Error('project root is not a trusted project'), 'sidebar.listOutsideTrusted {"path":"/home/u/code"}'],
    ['any other failure, as the host said it', '/root/', new Error('Permission denied'), 'Permission denied'],
  ])('%s', (_, path, error, said) => expect(listingError(t, path, error)).toBe(said));
});
