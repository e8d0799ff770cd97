/** A file's own line breaks, kept through the code editor so that a save changes only the lines edited. */
import { EditorState, type Extension } from '@codemirror/state';

/**
 * The one line break a text uses throughout: "\r\n" for a Windows file, "\r" for a classic Mac one,
 * "\n" otherwise (and for a text with no break at all); null when the text mixes them.
 */
export function lineBreakOf(text: string): '\n' | '\r\n' | '\r' | null {
  let only: string | undefined;
  for (const [found] of text.matchAll(/\r\n?|\n/g)) {
    if (only === undefined) only = found;
    else if (found !== only) return null;
  }
  return (only ?? '\n') as '\n' | '\r\n' | '\r';
}

/**
 * How the editor takes a file's text in and gives it back. A text with one kind of break is split on
 * any break (so pasted lines join it) and joined with that one; a text that mixes them is split on
 * line feeds alone, so every other byte stays as it was.
 */
export function lineBreakHandling(initial: string): { extension: Extension; text: (state: EditorState) => string } {
  const lineBreak = lineBreakOf(initial);
  if (lineBreak === null) return { extension: EditorState.lineSeparator.of('\n'), text: (state) => state.doc.toString() };
  return { extension: [], text: (state) => state.doc.sliceString(0, state.doc.length, lineBreak) };
}
