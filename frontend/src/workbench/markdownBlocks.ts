// Kept apart from the markdown chunk: the transcript cuts messages before that chunk has loaded.
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const MATH_OPEN = /^ {0,3}\$\$/;
const MATH_CLOSE = /^ {0,3}\$\$+[ \t]*$/;
// a line that may continue the block before a blank line: indented, or a list item
const CONTINUES = /^(?:[ \t]|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
// link and footnote definitions act on the whole message; some HTML blocks span blank lines
const WHOLE = /^ {0,3}(?:\[[^\]]+\]:|<(?:script|pre|style|textarea|!--|\?|![A-Za-z]|!\[CDATA\[))/im;

interface FenceScan {
  fence: string | null;
  fenceAt: number; // where the open code fence's line starts
  inMath: boolean;
}

/** Moves the scan past one line (starting at `at`); true when the line belongs to a fence. */
function stepFences(scan: FenceScan, line: string, at: number): boolean {
  if (scan.fence !== null) {
    const close = FENCE_CLOSE.exec(line)?.[1];
    if (close && close[0] === scan.fence[0] && close.length >= scan.fence.length) scan.fence = null;
    return true;
  }
  if (scan.inMath) {
    if (MATH_CLOSE.test(line)) scan.inMath = false;
    return true;
  }
  const open = FENCE_OPEN.exec(line)?.[1];
  if (open) {
    scan.fence = open;
    scan.fenceAt = at;
    return true;
  }
  if (MATH_OPEN.test(line)) {
    scan.inMath = true;
    return true;
  }
  return false;
}

/**
 * The message cut into top-level blocks that render one by one as they do together: cuts fall
 * on blank lines outside code and math fences, before a line that starts a new block at the left
 * margin. A message still being written then re-renders only its last block. A message with
 * definitions or multi-paragraph HTML stays whole.
 */
export function markdownBlocks(text: string): string[] {
  if (WHOLE.test(text)) return [text];
  const lines = text.split('\n');
  const blocks: string[] = [];
  let start = 0;
  const scan: FenceScan = { fence: null, fenceAt: 0, inMath: false };
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    if (stepFences(scan, line, 0)) continue;
    const next = lines[i + 1];
    if (line.trim() === '' && next !== undefined && next.trim() !== '' && !CONTINUES.test(next) && i > start) {
      blocks.push(lines.slice(start, i).join('\n'));
      start = i + 1;
    }
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks;
}

/** The code fence a text leaves open (a reply cut inside a code block): its marker, and where its line starts. */
export function openCodeFence(text: string): { marker: string; at: number } | null {
  if (!text.includes('```') && !text.includes('~~~')) return null;
  const scan: FenceScan = { fence: null, fenceAt: 0, inMath: false };
  let at = 0;
  for (const line of text.split('\n')) {
    stepFences(scan, line, at);
    at += line.length + 1;
  }
  return scan.fence === null ? null : { marker: scan.fence, at: scan.fenceAt };
}

/**
 * A cut text's open code fence settled: one that holds nothing yet is left out (it would show as
 * an empty code box); with `close`, one that holds code is closed, so that what follows the text
 * is not taken for code.
 */
export function settleOpenFence(text: string, close: boolean): string {
  const open = openCodeFence(text);
  if (!open) return text;
  const lineEnd = text.indexOf('\n', open.at);
  const body = lineEnd < 0 ? '' : text.slice(lineEnd + 1);
  if (body.trim() === '') return text.slice(0, open.at).trimEnd();
  return close ? `${text.trimEnd()}\n${open.marker}` : text;
}

/**
 * A text cut (or still being written) inside a formula of its last line closed, so that what came
 * of the formula shows as one ("$\\vec{v} =" as the formula, not as its TeX). A lone dollar
 * before a number or a word ("$5 and") opens no formula: only TeX after it (a command, a sub- or
 * superscript) does. Dollars escaped or in code spans are not counted.
 */
export function settleOpenFormula(text: string): string {
  const line = text.slice(text.lastIndexOf('\n') + 1);
  let open: { at: number; marker: string } | null = null;
  let code = false;
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (c === '\\') {
      i += 1;
    } else if (c === '`') {
      code = !code;
    } else if (c === '$' && !code) {
      const marker = line[i + 1] === '$' ? '$$' : '$';
      open = open === null ? { at: i + marker.length, marker } : open.marker === marker ? null : open;
      i += marker.length - 1;
    }
  }
  if (open === null) return text;
  const rest = line.slice(open.at);
  if (/^\s/.test(rest) || !/\\[A-Za-z]|[\^_]/.test(rest)) return text;
  return `${text.trimEnd()}${open.marker}`;
}
