import { describe, expect, it } from 'vitest';
import { shownTrust } from './ProjectInspectionPanel';

describe('the trust the inspection panel shows', () => {
  it.each([
    ['the report says trusted', true, false, 'yes'],
    ['the report says not trusted', false, true, 'no'],
    ['no word in the report, the app trusts the project', null, true, 'yes'],
    ['no word in the report, the app does not trust it', undefined, false, 'no'],
    ['neither knows', null, undefined, 'unknown'],
  ] as const)('%s', (_, reported, trusted, shown) => {
    expect(shownTrust(reported, trusted)).toBe(shown);
  });
});
