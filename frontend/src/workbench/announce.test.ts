import { describe, expect, it } from 'vitest';
import { announcement, lastReasonMarker, type Heard } from './announce';

const at = (state: Heard['state'], markerId: string | null = null): Heard => ({ state, markerId });

describe("what the chat's live region tells of a turn", () => {
  it.each([
    ['a reply begins', at('ready'), at('streaming'), 'replying'],
    ['a reply begins in an idle chat', at('idle'), at('streaming'), 'replying'],
    ['the agent asks for a permission', at('streaming'), at('awaiting_permission'), 'permission'],
    ['the reply goes on after the answer', at('awaiting_permission'), at('streaming'), null],
    ['the reply ends', at('streaming'), at('ready'), 'replied'],
    ['a turn ends while a permission waits', at('awaiting_permission'), at('idle'), 'replied'],
    ['the turn is stopped: its closing line', at('streaming'), at('ready', 'm-stop'), 'marker'],
    ['the stopped turn ends after its closing line was told', at('streaming', 'm-stop'), at('ready', 'm-stop'), null],
    ['the closing line comes after the end', at('ready'), at('ready', 'm-stop'), 'marker'],
    ['the same closing line again', at('ready', 'm-stop'), at('ready', 'm-stop'), null],
    ['nothing changes', at('ready'), at('ready'), null],
    ['the chat goes away', at('streaming'), at(null), null],
    ['a chat connects', at('connecting'), at('ready'), null],
  ] as const)('%s', (_, before, now, said) => {
    expect(announcement(before, now)).toBe(said);
  });

  it('takes the last entry as a closing line only when it gives a reason', () => {
    expect(lastReasonMarker([{ id: 'a' }, { id: 'm', marker: { reason: 'user_stop' } }])).toBe('m');
    expect(lastReasonMarker([{ id: 'm', marker: { reason: 'user_stop' } }, { id: 'a' }])).toBeNull();
    expect(lastReasonMarker([{ id: 'm', marker: { kind: 'compact' } }])).toBeNull();
    expect(lastReasonMarker([])).toBeNull();
  });
});
