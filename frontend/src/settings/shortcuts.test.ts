import { describe, expect, it } from 'vitest';
import { chordOf, clashes, isShortcut, normalChord, readRemap, shownChord } from './shortcuts';

const press = (key: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
  key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
});

describe('keyboard chords', () => {
  it.each([
    [press('k', { ctrlKey: true }), 'Mod+K'],
    [press('k', { metaKey: true }), 'Mod+K'],
    [press('P', { ctrlKey: true, shiftKey: true }), 'Mod+Shift+P'],
    [press('?', { shiftKey: true }), '?'],
    [press('Enter', { shiftKey: true }), 'Shift+Enter'],
    [press(' ', { altKey: true }), 'Alt+Space'],
    [press('Control', { ctrlKey: true }), null],
  ])('%o is %s', (e, chord) => {
    expect(chordOf(e)).toBe(chord);
  });

  it.each([
    ['ctrl+shift+p', 'Mod+Shift+P'],
    ['Shift+Cmd+k', 'Mod+Shift+K'],
    ['Mod+=', 'Mod+='],
    ['Hyper+K', null],
    ['Mod+', null],
  ])('%s is written %s', (text, chord) => {
    expect(normalChord(text)).toBe(chord);
  });
});

describe('the user’s own keys', () => {
  it('keeps only remappable shortcuts with a valid chord', () => {
    expect(readRemap(JSON.stringify({ palette: 'ctrl+p', send: 'Mod+J', zoomIn: 'Mod+I', bogus: 'Mod+B' }))).toEqual({ palette: 'Mod+P' });
    expect(readRemap('not json')).toEqual({});
  });

  it('a remapped palette answers its new keys and no longer its old ones', () => {
    const remap = { palette: 'Mod+Shift+P' };
    expect(isShortcut('palette', press('P', { ctrlKey: true, shiftKey: true }), remap)).toBe(true);
    expect(isShortcut('palette', press('k', { ctrlKey: true }), remap)).toBe(false);
    expect(isShortcut('palette', press('k', { ctrlKey: true }), {})).toBe(true);
    expect(isShortcut('palette', press('k', { ctrlKey: true, altKey: true }), {})).toBe(false);
  });

  it.each([
    ['the zoom keys of the same scope', 'Mod+0', false, ['zoomReset']],
    ['a composer key, against a global shortcut', 'Enter', false, ['send']],
    ['a composer key, cross-scope clashes ignored', 'Enter', true, []],
    ['the editor’s save, against a global shortcut', 'Mod+S', false, ['save']],
    ['free keys', 'Mod+Shift+P', false, []],
  ])('the palette on %s', (_what, chord, ignore, expected) => {
    expect(clashes('palette', chord, {}, ignore).map((s) => s.id)).toEqual(expected);
  });

  it('shows chords as the machine writes them', () => {
    expect([shownChord('Mod+Shift+P', false), shownChord('Mod+Shift+P', true), shownChord('Escape', false)]).toEqual(['Ctrl+Shift+P', '⌘ShiftP', 'Esc']);
  });
});
