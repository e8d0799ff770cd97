import { describe, expect, it } from 'vitest';
import { readOnlyReason, rulesFromText, switchState, wholeNumber } from './agentOptions';

describe('agent options page', () => {
  it('shows a switch the file does not set as off, marked', () => {
    const cases: [boolean | null | undefined, { on: boolean; unset: boolean }][] = [
      [true, { on: true, unset: false }],
      [false, { on: false, unset: false }],
      [null, { on: false, unset: true }],
      [undefined, { on: false, unset: true }],
    ];
    for (const [value, shown] of cases) expect(switchState(value)).toEqual(shown);
  });

  it('is read-only in the shared mode and while loading', () => {
    const header = { path: 'p', vorrelHome: 'h', fileExists: true };
    expect(readOnlyReason(null)).toBe('common.loading');
    expect(readOnlyReason({ ...header, mode: 'shared', writable: false })).toBe('settings.agentOptions.readOnly');
    expect(readOnlyReason({ ...header, mode: 'independent', writable: true })).toBeNull();
  });

  it('reads rule lists and numbers as the host takes them', () => {
    expect(rulesFromText(' Bash(ls) \n\nRead(*)\nBash(ls)\n')).toEqual(['Bash(ls)', 'Read(*)']);
    const numbers: [string, number | undefined | null][] = [['', undefined], [' 12 ', 12], ['1.5', null], ['-3', null]];
    for (const [text, value] of numbers) expect(wholeNumber(text)).toBe(value);
  });
});
