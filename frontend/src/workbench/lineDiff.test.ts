import { describe, expect, it } from 'vitest';
import { lineDiff, shownRuns } from './lineDiff';

const flat = (before: string, after: string) => lineDiff(before, after).map((r) => `${r.kind}:${r.lines.join('|')}`);

describe('lineDiff', () => {
  it.each([
    ['one changed line among kept ones', 'a\nb\nc', 'a\nB\nc', ['same:a', 'removed:b', 'added:B', 'same:c']],
    ['a line added', 'a\nc', 'a\nb\nc', ['same:a', 'added:b', 'same:c']],
    ['a line removed', 'a\nb\nc', 'a\nc', ['same:a', 'removed:b', 'same:c']],
    ['a whole new text', '', 'x\ny', ['added:x|y']],
    ['a text emptied', 'x', '', ['removed:x']],
    ['nothing changed', 'a\nb', 'a\nb', ['same:a|b']],
    ['a kept line between two changes', 'a\nk\nb', 'A\nk\nB', ['removed:a', 'added:A', 'same:k', 'removed:b', 'added:B']],
    ['a moved line keeps the longest common run', 'x\na\nb\nc', 'a\nb\nc\nx', ['removed:x', 'same:a|b|c', 'added:x']],
  ])('%s', (_what, before, after, runs) => {
    expect(flat(before, after)).toEqual(runs);
  });

  it('rebuilds both texts from its runs, even past the size it compares line by line', () => {
    const before = Array.from({ length: 1500 }, (_, i) => `line ${i}`).join('\n');
    const after = Array.from({ length: 1500 }, (_, i) => (i % 7 ? `line ${i}` : `new ${i}`)).join('\n');
    const runs = lineDiff(before, after);
    const side = (kind: string) => runs.filter((r) => r.kind === 'same' || r.kind === kind).flatMap((r) => r.lines).join('\n');
    expect(side('removed')).toBe(before);
    expect(side('added')).toBe(after);
  });

  it('shortens a long kept run to the lines around the change', () => {
    const before = ['a', '1', '2', '3', '4', '5', '6', 'b'].join('\n');
    const after = ['A', '1', '2', '3', '4', '5', '6', 'B'].join('\n');
    const shown = shownRuns(lineDiff(before, after)).map((r) => (r.kind === 'cut' ? `cut:${r.count}` : `${r.kind}:${r.lines.join('|')}`));
    expect(shown).toEqual(['removed:a', 'added:A', 'same:1|2', 'cut:2', 'same:5|6', 'removed:b', 'added:B']);
  });
});
