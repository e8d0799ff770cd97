import { describe, expect, it } from 'vitest';
import { fromJournal, initialStore, isContextSample, reduce, stallTier, type Action, type StoreState } from './sessionStore';

const run = (actions: Action[], from: StoreState = initialStore) => actions.reduce(reduce, from);
const viewed = run([{ type: 'view', sessionId: 's' }, { type: 'loaded', sessionId: 's', rows: [] }]);
const chunk = (text: string, done = false) => ({ sessionId: 's', messageId: 'm', text, done, kind: 'assistant' });

describe('session store', () => {
  it('assembles a streamed reply and marks the session ready on its final chunk', () => {
    const s = run([{ type: 'chunks', chunks: [chunk('Hel')] }, { type: 'chunks', chunks: [chunk('lo', true)] }], viewed);
    expect(s.transcripts.s).toMatchObject([{ id: 'm', content: 'Hello', streaming: false }]);
    expect(s.live.s!.state).toBe('ready');
  });

  it('keeps the session busy when a final chunk arrives while a tool still runs', () => {
    const s = run(
      [
        { type: 'chunks', chunks: [chunk('a')] },
        { type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', title: 'bash', status: 'in_progress' }] },
        { type: 'chunks', chunks: [chunk('b', true)] },
      ],
      viewed,
    );
    expect(s.live.s!.state).toBe('streaming');
    expect(s.transcripts.s!.map((e) => e.role)).toEqual(['assistant', 'tool']);
  });

  it('shows a stopped session as ready until it really is', () => {
    let s = run([{ type: 'stop', sessionId: 's' }, { type: 'state', sessionId: 's', state: 'streaming', now: 0 }], viewed);
    expect(s.live.s!.state).toBe('ready');
    s = run([{ type: 'state', sessionId: 's', state: 'idle', now: 1 }, { type: 'state', sessionId: 's', state: 'streaming', now: 2 }], s);
    expect(s.live.s!.state).toBe('streaming');
  });

  it('turns the streaming reply into the error message and clears the gates', () => {
    const s = run(
      [
        { type: 'chunks', chunks: [chunk('partial')] },
        { type: 'permission', request: { sessionId: 's', rpcId: 1 } },
        { type: 'turn_error', sessionId: 's', text: 'Rate limited', source: '429' },
      ],
      viewed,
    );
    expect(s.transcripts.s).toMatchObject([{ id: 'm', content: 'Rate limited', isError: true }]);
    expect(s.permission).toEqual({});
    expect(s.error).toEqual({ sessionId: 's', source: '429' });
  });

  it('drops every remembered gate when the invalidation names no session', () => {
    const s = run([
      { type: 'permission', request: { sessionId: 'a', rpcId: 1 } },
      { type: 'question', request: { sessionId: 'b', rpcId: 2, questions: [{ question: 'q' }] } },
      { type: 'plan', sessionId: 'b', update: { rpcId: 'p1', entries: [] } },
      { type: 'invalidate', sessions: [] },
    ]);
    expect([s.permission, s.question, s.plan.b!.waiting]).toEqual([{}, {}, false]);
  });

  it('places a stored user message before the reply it belongs to, replacing the local echo', () => {
    const s = run(
      [
        { type: 'local_user', sessionId: 's', text: 'hi', id: 'local-1' },
        { type: 'chunks', chunks: [chunk('answer')] },
        { type: 'user_message', sessionId: 's', message: { id: 'u1', role: 'user', content: 'hi' }, beside: 'm', now: 0 },
      ],
      viewed,
    );
    expect(s.transcripts.s!.map((e) => e.id)).toEqual(['u1', 'm']);
  });
});

describe('local echo of a sent message', () => {
  const host = { type: 'user_message' as const, sessionId: 's', message: { id: 'u1', role: 'user', content: 'again' }, now: 0 };
  it.each<[string, Action[], string[]]>([
    ['the host copy arrived first', [host, { type: 'chunks', chunks: [chunk('x')] }], ['u1', 'm']],
    ['the same text sent after a finished reply', [host, { type: 'chunks', chunks: [chunk('x', true)] }], ['u1', 'm', 'local-2']],
  ])('%s', (_, before, ids) => {
    const s = run([...before, { type: 'local_user', sessionId: 's', text: 'again', id: 'local-2' }], viewed);
    expect(s.transcripts.s!.map((e) => e.id)).toEqual(ids);
  });
});

describe('stall tier', () => {
  it.each([
    ['post_first_token', {}, 'post_first_token'],
    ['bogus', { sawOutput: true, runningTool: null }, 'maybe_done'],
    [null, { sawOutput: true, runningTool: 't' }, 'post_output'],
    [null, { sawTools: true }, 'working_tools'],
    [null, {}, 'pre_first_token'],
  ])('%s with %j', (tier, live, expected) => {
    const base = { state: 'streaming' as const, streamingMessageId: null, sawOutput: false, sawTools: false, runningTool: null };
    expect(stallTier(tier, { ...base, ...live })).toBe(expected);
  });
});

describe('context samples', () => {
  it.each([
    [{ totalTokens: 1000, source: 'live' }, true],
    [{ totalTokens: 1000, source: 'turn_completed' }, false],
    [{ totalTokens: 1000, source: 'x_turn_completed_y' }, false],
    [{ totalTokens: 250_000, inputTokens: 100_000, cachedReadTokens: 60_000 }, false],
    [{ totalTokens: 150_000, inputTokens: 100_000, cachedReadTokens: 60_000 }, true],
    [{ inputTokens: 5 }, false],
  ])('%j counts: %s', (sample, expected) => {
    expect(isContextSample(sample)).toBe(expected);
  });
});

describe('journal rows', () => {
  it('shows a stored tool step as a card with its detail and output', () => {
    const row = {
      id: 'tool-t9',
      role: 'tool',
      marker: 'tool_step',
      content: 'tool_step|failed|bash|npm test\ninput: npm test\nexit 1\n\u0001output\nFAIL src/a.test.ts',
    };
    expect(fromJournal(row).tool).toEqual({
      toolCallId: 't9',
      title: 'npm test',
      kind: 'bash',
      status: 'failed',
      detail: 'input: npm test\nexit 1\nFAIL src/a.test.ts',
      path: null,
    });
  });

  it('keeps other rows as they are', () => {
    const row = { id: 'm1', role: 'assistant', content: 'tool_step| is just text here' };
    expect(fromJournal(row)).toBe(row);
  });
});
