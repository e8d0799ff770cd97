import { describe, expect, it } from 'vitest';

import { addTranscript } from './VoicePanel';

describe('addTranscript', () => {
  it('joins streamed deltas into one row and closes it with the final text', () => {
    let rows = addTranscript([], { role: 'assistant', text: 'Hel', final: false }, 1);
    rows = addTranscript(rows, { role: 'assistant', text: 'lo', final: false }, 2);
    expect(rows).toEqual([{ id: 1, role: 'assistant', text: 'Hello', final: false }]);
    rows = addTranscript(rows, { role: 'assistant', text: 'Hello there.', final: true }, 3);
    expect(rows).toEqual([{ id: 1, role: 'assistant', text: 'Hello there.', final: true }]);
  });

  it('starts a new row for another speaker or after a final line', () => {
    let rows = addTranscript([], { role: 'assistant', text: 'Hi', final: false }, 1);
    rows = addTranscript(rows, { role: 'user', text: 'list sessions', final: true }, 2);
    rows = addTranscript(rows, { role: 'user', text: 'again', final: true }, 3);
    expect(rows.map((r) => [r.role, r.text])).toEqual([
      ['assistant', 'Hi'],
      ['user', 'list sessions'],
      ['user', 'again'],
    ]);
  });
});
