// Kept apart from the markdown chunk: the transcript cuts messages before that chunk has loaded.
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
const MATH_OPEN = /^ {0,3}\$\$/;
const MATH_CLOSE = /^ {0,3}\$\$+[ \t]*$/;
// a line that may continue the block before a blank line: indented, or a list item
const CONTINUES = /^(?:[ \t]|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
// link and footnote definitions act on the whole message; some HTML blocks span blank lines
const WHOLE = /^ {0,3}(?:\[[^\]]+\]:|<(?:script|pre|style|textarea|!--|\?|![A-Za-z]|!\[CDATA\[))/im;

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
  let fence: string | null = null;
  let inMath = false;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    if (fence !== null) {
      const close = FENCE_CLOSE.exec(line)?.[1];
      if (close && close[0] === fence[0] && close.length >= fence.length) fence = null;
      continue;
    }
    if (inMath) {
      if (MATH_CLOSE.test(line)) inMath = false;
      continue;
    }
    const open = FENCE_OPEN.exec(line)?.[1];
    if (open) {
      fence = open;
      continue;
    }
    if (MATH_OPEN.test(line)) {
      inMath = true;
      continue;
    }
    const next = lines[i + 1];
    if (line.trim() === '' && next !== undefined && next.trim() !== '' && !CONTINUES.test(next) && i > start) {
      blocks.push(lines.slice(start, i).join('\n'));
      start = i + 1;
    }
  }
  blocks.push(lines.slice(start).join('\n'));
  return blocks;
}
