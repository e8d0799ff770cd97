import { beforeEach, describe, expect, it, vi } from 'vitest';
import { english } from '../i18n/catalogue';
import { addProjectAt, noteFor, spoken } from './projectAdd';

const host = vi.hoisted(() => ({
  add: null as null | (() => Promise<unknown>),
  classify: null as null | (() => Promise<unknown>),
}));

vi.mock('../api/session', () => ({ projectAdd: () => host.add!() }));
vi.mock('../api/media', () => ({ pathsClassify: () => host.classify!() }));

const t = english;
const refused = (text: string) => () => Promise.reject(new Error(text));
const classified = (row: object | null) => () => Promise.resolve(row ? [{ path: '/w/x', name: 'x', ...row }] : []);

beforeEach(() => {
  host.add = null;
  host.classify = () => Promise.reject(new Error('classify must not be asked'));
});

describe('adding a project by its path', () => {
  it.each([
    ['nothing at the path', '/w/x', refused('path is not a directory'), classified({ exists: false, isDir: false }), '/w/x does not exist. Check the path and try again.'],
    ['a file at the path', '/w/x', refused('path is not a directory'), classified({ exists: true, isDir: false }), '/w/x is a file, not a folder. Give the folder that holds the project.'],
    // the host could not look at what is there (a folder it may not enter, a link it cannot follow)
    ['a path the host cannot look at', '/w/x', refused('path is not a directory'), refused('stat failed'), '/w/x cannot be read as a folder. Check that it exists and that you may open it.'],
    ['a path under a folder the host may not search', '/w/x', refused('path is not a directory'), classified({ exists: false, isDir: false, unreadable: true }), '/w/x cannot be read as a folder. Check that it exists and that you may open it.'],
    ['a folder the host still refused', '/w/x', refused('path is not a directory'), classified({ exists: true, isDir: true }), '/w/x cannot be read as a folder. Check that it exists and that you may open it.'],
    ['a path that is not a full one', '~/x', refused('path is not a directory'), null, '~/x is not a full path. Give the folder’s whole path, starting with /.'],
    // the host refuses a relative path even where such a folder is there beside it
    ['a relative path the host refused as such', 'src', refused('path is not absolute'), null, 'src is not a full path. Give the folder’s whole path, starting with /.'],
    ['a store failure, passed on with the path', '/w/x', refused('write projects.json: No space left on device'), null, 'Could not add /w/x: write projects.json: No space left on device'],
  ])('%s: the refusal names the path and says what is wrong', async (_, path, add, classify, text) => {
    host.add = add;
    if (classify) host.classify = classify;
    const outcome = await addProjectAt(path);
    expect(outcome.ok).toBe(false);
    if (!outcome.ok) expect(spoken(t, outcome.refusal)).toBe(text);
  });

  it('tells a folder that was already listed from a new one', async () => {
    host.add = () => Promise.resolve({ id: 'p1', name: 'site', path: '/w/site' });
    const outcome = await addProjectAt('/w/site');
    const note = noteFor(outcome, new Set(['p1']));
    expect(note && { ...note, text: spoken(t, note.words) }).toMatchObject({ kind: 'listed', text: '“site” is already in your projects.', projectId: 'p1' });
    expect(noteFor(outcome, new Set(['p0']))).toBeNull();
  });
});
