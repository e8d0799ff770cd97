import { describe, expect, it } from 'vitest';
import { bodyBesideSteps } from './planCard';

const steps = (...names: string[]) => names.map((content) => ({ content, status: 'pending' }));

describe("the plan card's text beside its steps", () => {
  it.each([
    ['a heading over the very steps the card lists', '## Plan\n\n1. Read the code\n2. Fix the cache\n3. Run the tests', steps('Read the code', 'Fix the cache', 'Run the tests'), null],
    ['steps written as a check list, with emphasis', '# Plan\n- [ ] **Read** the code\n- [x] Fix `the cache`', steps('Read the code', 'Fix the cache'), null],
    ['words around the steps', '## Plan\nFirst the cache.\n\n1. Read the code\n2. Fix the cache\n\nThen a release.', steps('Read the code', 'Fix the cache'), '## Plan\nFirst the cache.\n\nThen a release.'],
    ['a step the card does not list', '1. Read the code\n2. Ask the user', steps('Read the code'), '2. Ask the user'],
    ['a text with no steps listed', '## Plan\n1. Read the code', [], '## Plan\n1. Read the code'],
    ['no text', null, steps('Read the code'), null],
    ['a text of blanks', '  \n', [], null],
  ])('%s', (_, body, entries, shown) => {
    expect(bodyBesideSteps(body, entries)).toBe(shown);
  });
});
