import { describe, expect, it } from 'vitest';
import { classifyError, keepCause, withCause } from './errorDeck';

const missing = { code: 'CLI_NOT_FOUND', message: 'Vorrel Build CLI not found. Install Vorrel Build or set path in Settings.' };
const transition = new Error('invalid transition: begin_stream from Disconnected');
const retry = new Error('CONNECT_FAILED: session s1 has no live agent process — reconnect and retry');

describe('the cause of a failed send', () => {
  it('the missing CLI is classified as such', () => {
    expect(classifyError(missing).code).toBe('CLI_NOT_FOUND');
  });

  it.each([
    ['a vague failure takes the reported cause', transition, missing, missing],
    ['a "reconnect and retry" takes the reported cause', retry, missing, missing],
    ['a failure with its own cause stays', new Error('401 unauthorized'), missing, 'self'],
    ['no reported cause leaves the failure', transition, null, 'self'],
  ])('%s', (_, failure, lastError, expected) => {
    expect(withCause(failure, lastError)).toBe(expected === 'self' ? failure : expected);
  });

  it.each([
    ['keeps a known cause against a later vague error', 's1', transition, 'current'],
    ['takes a later error that has a cause of its own', 's1', new Error('401 unauthorized'), 'next'],
    ['takes the error of another chat', 's2', transition, 'next'],
  ])('%s', (_, session, later, which) => {
    const current: { sessionId: string; source: unknown } = { sessionId: 's1', source: missing };
    const next = { sessionId: session, source: later };
    expect(keepCause(current, next)).toBe(which === 'current' ? current : next);
  });

  it('a vague error replaces a vague one, and clearing always clears', () => {
    const current = { sessionId: 's1', source: transition };
    const next = { sessionId: 's1', source: retry };
    expect(keepCause(current, next)).toBe(next);
    expect(keepCause({ sessionId: 's1', source: missing }, null)).toBe(null);
  });
});
