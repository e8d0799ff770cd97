/** The lines an edit changed, for the edit card: runs of kept, removed and added lines. */
export interface DiffRun {
  kind: 'same' | 'removed' | 'added';
  lines: string[];
}

/** Above this many cells the middle of the two texts is shown as one removal and one addition. */
const MAX_CELLS = 400_000;

/**
 * The runs that turn `before` into `after`, line by line: the longest common sequence of lines
 * is kept, what lies between is removed and added. The common head and tail are taken off first,
 * so an edit of a few lines in a long file costs little.
 */
export function lineDiff(before: string, after: string): DiffRun[] {
  const a = before === '' ? [] : before.split('\n');
  const b = after === '' ? [] : after.split('\n');
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const runs: DiffRun[] = [];
  const push = (kind: DiffRun['kind'], line: string) => {
    const last = runs[runs.length - 1];
    if (last && last.kind === kind) last.lines.push(line);
    else runs.push({ kind, lines: [line] });
  };
  a.slice(0, head).forEach((line) => push('same', line));
  middle(a.slice(head, a.length - tail), b.slice(head, b.length - tail), push);
  a.slice(a.length - tail).forEach((line) => push('same', line));
  return runs;
}

function middle(a: string[], b: string[], push: (kind: DiffRun['kind'], line: string) => void) {
  if ((a.length + 1) * (b.length + 1) > MAX_CELLS) {
    a.forEach((line) => push('removed', line));
    b.forEach((line) => push('added', line));
    return;
  }
  // at(i, j): the length of the longest common sequence of a[i..] and b[j..]
  const width = b.length + 1;
  const keep = new Uint32Array((a.length + 1) * width);
  const at = (i: number, j: number) => keep[i * width + j] ?? 0;
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--) keep[i * width + j] = a[i] === b[j] ? at(i + 1, j + 1) + 1 : Math.max(at(i + 1, j), at(i, j + 1));
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    const left = a[i];
    const right = b[j];
    if (left !== undefined && right !== undefined && left === right) {
      push('same', left);
      i++;
      j++;
    } else if (left !== undefined && (right === undefined || at(i + 1, j) >= at(i, j + 1))) {
      push('removed', left);
      i++;
    } else if (right !== undefined) {
      push('added', right);
      j++;
    }
  }
}

/** Kept lines shown around a change; a longer run of kept lines is cut in its middle. */
export const CONTEXT_LINES = 2;

/** The runs as the card shows them: a kept run longer than the context around it is shortened. */
export function shownRuns(runs: DiffRun[]): Array<DiffRun | { kind: 'cut'; count: number }> {
  const out: Array<DiffRun | { kind: 'cut'; count: number }> = [];
  runs.forEach((run, index) => {
    if (run.kind !== 'same') return out.push(run);
    const lead = index > 0 ? CONTEXT_LINES : 0;
    const trail = index < runs.length - 1 ? CONTEXT_LINES : 0;
    if (run.lines.length <= lead + trail + 1) return out.push(run);
    if (lead) out.push({ kind: 'same', lines: run.lines.slice(0, lead) });
    out.push({ kind: 'cut', count: run.lines.length - lead - trail });
    if (trail) out.push({ kind: 'same', lines: run.lines.slice(run.lines.length - trail) });
  });
  return out;
}
