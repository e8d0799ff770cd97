import { describe, expect, it } from 'vitest';

import { addToolResult, addTranscript, resultText } from './VoicePanel';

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

describe("a voice tool's result", () => {
  it("goes beside the tool's latest row, else on a row of its own", () => {
    const rows = [
      { id: 1, name: 'list_sessions', status: 'tool_running', detail: '' },
      { id: 2, name: 'list_sessions', status: 'completed', detail: '' },
    ];
    const once = addToolResult(rows, { name: 'list_sessions', status: 'completed', result: { sessions: [] } }, 3);
    expect(once.map((r) => r.result)).toEqual([undefined, '{"sessions":[]}']);
    const twice = addToolResult(once, { name: 'list_sessions', status: 'completed', result: 'two' }, 4);
    expect(twice.map((r) => r.result)).toEqual([undefined, '{"sessions":[]}', 'two']);
    const other = addToolResult(twice, { name: 'send_message', status: 'soft_fail', result: { ok: false } }, 5);
    expect(other.at(-1)).toEqual({ id: 5, name: 'send_message', status: 'soft_fail', detail: '', result: '{"ok":false}' });
    expect(resultText('x'.repeat(500))).toHaveLength(400);
  });
});
