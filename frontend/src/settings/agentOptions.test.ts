import { describe, expect, it } from 'vitest';
import { readOnlyReason, switchState } from './agentOptions';

describe('agent options page', () => {
  it('shows a missing switch as the agent default, marked', () => {
    const cases: [boolean | null | undefined, { on: boolean; fromDefault: boolean }][] = [
      [true, { on: true, fromDefault: false }],
      [false, { on: false, fromDefault: false }],
      [null, { on: true, fromDefault: true }],
      [undefined, { on: true, fromDefault: true }],
    ];
    for (const [value, shown] of cases) expect(switchState(value)).toEqual(shown);
  });

  it('is read-only in the shared mode and while loading', () => {
    const header = { path: 'p', vorrelHome: 'h', fileExists: true };
    expect(readOnlyReason(null)).toMatch(/Loading/);
    expect(readOnlyReason({ ...header, mode: 'shared', writable: false })).toMatch(/independent/);
    expect(readOnlyReason({ ...header, mode: 'independent', writable: true })).toBeNull();
  });
});
