import { describe, expect, it } from 'vitest';
import { stdinProblem, timeoutFromText } from './hooksModel';
import { chatToReopen } from './rememberLastSession';
import { guidanceKey, previewText } from './setupModel';

describe('hook trial inputs', () => {
  it('keeps the time-out between 1 and 60 seconds', () => {
    const cases: [string, number][] = [
      ['', 5],
      ['abc', 5],
      ['0', 1],
      [' 7 ', 7],
      ['600', 60],
    ];
    for (const [text, want] of cases) expect(timeoutFromText(text)).toBe(want);
  });
  it('accepts blank or one JSON value and names the problem otherwise', () => {
    expect(stdinProblem('  ')).toBeNull();
    expect(stdinProblem('{"a": 1}\n')).toBeNull();
    expect(stdinProblem('{"a": 1} word')).not.toBeNull();
  });
});

describe('reopening the last chat', () => {
  const listed = [{ id: 's1' }, { id: 's2' }];
  it('opens the remembered chat only when asked and still listed', () => {
    expect(chatToReopen({ reopenLastSession: true, lastSessionId: 's2' }, listed)).toBe('s2');
    expect(chatToReopen({ reopenLastSession: false, lastSessionId: 's2' }, listed)).toBeNull();
    expect(chatToReopen({ reopenLastSession: true, lastSessionId: 'gone' }, listed)).toBeNull();
    expect(chatToReopen({ reopenLastSession: true }, listed)).toBeNull();
  });
});

describe('set-up results', () => {
  it('shows the payload as indented JSON, else the message', () => {
    expect(previewText({ ok: true, payload: { a: 1 }, message: null, error: null, errorKind: null })).toBe('{\n  "a": 1\n}');
    expect(previewText({ ok: true, payload: null, message: 'plain', error: null, errorKind: null })).toBe('plain');
  });
  it('guides by the failure kind, unknown kinds as other', () => {
    expect(guidanceKey('missing_auth')).toBe('agenthooks.setup.guide.missing_auth');
    expect(guidanceKey('weird')).toBe('agenthooks.setup.guide.other');
    expect(guidanceKey(null)).toBe('agenthooks.setup.guide.other');
  });
});
