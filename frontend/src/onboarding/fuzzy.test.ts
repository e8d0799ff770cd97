import { describe, expect, it } from 'vitest';
import { fuzzyScore, rankByFuzzy } from './fuzzy';

describe('fuzzyScore', () => {
  it.each([
    ['', 'anything', true],
    ['rel', 'Release notes', true],
    ['rn', 'Release notes', true],
    ['rnx', 'Release notes', false],
    ['nr', 'Release notes', false],
    ['SETT', 'settings', true],
    ['gts', 'settings', false],
  ])('%j in %j matches: %s', (query, text, matches) => {
    expect(fuzzyScore(query, text) !== null).toBe(matches);
  });
});

describe('rankByFuzzy', () => {
  const names = ['Quarterly report draft', 'Refactor the parser', 'report', 'Repo port', 'Other'];
  it('puts the exact name, then a word-start substring, then scattered letters', () => {
    expect(rankByFuzzy('report', names, (n) => [n])).toEqual(['report', 'Quarterly report draft', 'Repo port']);
  });
  it('matches on any of the texts of an item and keeps the order of equals', () => {
    const items = [
      { id: 'a', texts: ['Chat one', 'alpha'] },
      { id: 'b', texts: ['Chat two', 'alpha'] },
      { id: 'c', texts: ['Other'] },
    ];
    expect(rankByFuzzy('alpha', items, (i) => i.texts).map((i) => i.id)).toEqual(['a', 'b']);
    expect(rankByFuzzy('', items, (i) => i.texts).map((i) => i.id)).toEqual(['a', 'b', 'c']);
  });
});
