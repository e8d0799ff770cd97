import { describe, expect, it } from 'vitest';
import { EditorSelection, EditorState, type Transaction } from '@codemirror/state';
import { insertNewlineAndIndent } from '@codemirror/commands';
import { lineBreakHandling, lineBreakOf } from './lineBreaks';

describe('the line break of a text', () => {
  it.each([
    ['', '\n'],
    ['one line', '\n'],
    ['a\nb\n', '\n'],
    ['a\r\nb\r\n', '\r\n'],
    ['a\rb\r', '\r'],
    ['a\r\nb\n', null],
    ['a\nb\r', null],
  ] as const)('%j has %j', (text, lineBreak) => {
    expect(lineBreakOf(text)).toBe(lineBreak);
  });
});

/** The text the editor gives back after the cursor goes to `at` (a place in its lines), Enter is pressed and `typed` is typed. */
function edited(initial: string, at: number, typed: string): string {
  const lines = lineBreakHandling(initial);
  let state = EditorState.create({ doc: initial, extensions: [lines.extension], selection: EditorSelection.cursor(at) });
  insertNewlineAndIndent({ state, dispatch: (tr: Transaction) => (state = tr.state) });
  state = state.update(state.replaceSelection(typed)).state;
  return lines.text(state);
}

describe('a file edited in the code editor', () => {
  it.each([
    ['LF', 'one\ntwo\n', 3, 'one\nnew\ntwo\n'],
    ['CRLF', 'one\r\ntwo\r\n', 3, 'one\r\nnew\r\ntwo\r\n'],
    ['CR', 'one\rtwo\r', 3, 'one\rnew\rtwo\r'],
    ['CRLF without a final break', 'one\r\ntwo', 7, 'one\r\ntwo\r\nnew'],
    ['mixed breaks', 'one\r\ntwo\nthree\r', 8, 'one\r\ntwo\nnew\nthree\r'],
  ])('keeps its %s line ends', (_kind, initial, at, saved) => {
    expect(edited(initial, at, 'new')).toBe(saved);
  });

  it('gives an untouched file back byte for byte', () => {
    for (const initial of ['a\r\n\r\nb', 'a\r\nb\nc\rd', 'x\n']) {
      const lines = lineBreakHandling(initial);
      expect(lines.text(EditorState.create({ doc: initial, extensions: [lines.extension] }))).toBe(initial);
    }
  });

  it('joins pasted lines to a Windows file with its own break', () => {
    const lines = lineBreakHandling('one\r\ntwo\r\n');
    let state = EditorState.create({ doc: 'one\r\ntwo\r\n', extensions: [lines.extension], selection: EditorSelection.cursor(3) });
    state = state.update(state.replaceSelection('\npasted\nlines')).state;
    expect(lines.text(state)).toBe('one\r\npasted\r\nlines\r\ntwo\r\n');
  });
});
