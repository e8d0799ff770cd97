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

  it('keeps the next request when the answer to the previous one is acknowledged after it arrived', () => {
    const s = run([
      { type: 'permission', request: { sessionId: 's', rpcId: 1 } },
      { type: 'permission', request: { sessionId: 's', rpcId: 2 } },
      { type: 'gate_answered', gate: 'permission', sessionId: 's', rpcId: 1 },
      { type: 'question', request: { sessionId: 's', rpcId: 3, questions: [{ question: 'q' }] } },
    ]);
    expect([s.permission.s?.rpcId, s.question.s?.rpcId]).toEqual([2, 3]);
    const after = run(
      [
        { type: 'gate_answered', gate: 'permission', sessionId: 's', rpcId: 2 },
        { type: 'gate_answered', gate: 'question', sessionId: 's', rpcId: 3 },
      ],
      s,
    );
    expect([after.permission, after.question]).toEqual([{}, {}]);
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

describe('agent errors in the state', () => {
  it('opens the deck once for a new error of the viewed session', () => {
    const crash = { code: 'AGENT_CRASHED', message: 'Agent process exited (code 137)' };
    let s: StoreState = { ...initialStore, viewed: 's1' };
    s = reduce(s, { type: 'state', sessionId: 's1', state: 'ready', lastError: crash, now: 1 });
    expect(s.error).toEqual({ sessionId: 's1', source: crash });
    s = reduce(s, { type: 'error', error: null });
    s = reduce(s, { type: 'state', sessionId: 's1', state: 'ready', lastError: crash, now: 2 });
    expect(s.error).toBeNull();
    s = reduce(s, { type: 'state', sessionId: 's2', state: 'ready', lastError: { code: 'X', message: 'other' }, now: 3 });
    expect(s.error).toBeNull();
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

  it('shows a stored cancel marker as a marker with its reason', () => {
    const row = { id: 'c1', role: 'assistant', marker: 'turn_cancelled', content: 'turn_cancelled|user_stop' };
    expect(fromJournal(row)).toMatchObject({ id: 'c1', role: 'marker', marker: { reason: 'user_stop' } });
  });

  it('keeps other rows as they are', () => {
    const row = { id: 'm1', role: 'assistant', content: 'tool_step| is just text here' };
    expect(fromJournal(row)).toBe(row);
  });
});

describe('reloading a transcript', () => {
  const rows = [
    { id: 'u1', role: 'user', content: 'question' },
    { id: 'a1', role: 'assistant', content: 'answer', thought: null, isError: false },
  ];
  const loaded = run([{ type: 'view', sessionId: 's' }, { type: 'loaded', sessionId: 's', rows }]);

  it('keeps the shown rows whose content did not change, so they do not render again', () => {
    const again = reduce(loaded, { type: 'loaded', sessionId: 's', rows: rows.map((r) => ({ ...r })) });
    expect(again.transcripts.s![0]).toBe(loaded.transcripts.s![0]);
    expect(again.transcripts.s![1]).toBe(loaded.transcripts.s![1]);
  });

  it.each([
    ['content', { content: 'answer, edited' }],
    ['error flag', { isError: true }],
    ['thought', { thought: 'why' }],
    ['marker', { marker: { kind: 'compact' } }],
  ])('takes the stored row when its %s changed', (_, patch) => {
    const again = reduce(loaded, { type: 'loaded', sessionId: 's', rows: [rows[0]!, { ...rows[1]!, ...patch }] });
    expect(again.transcripts.s![0]).toBe(loaded.transcripts.s![0]);
    expect(again.transcripts.s![1]).not.toBe(loaded.transcripts.s![1]);
    expect(again.transcripts.s![1]).toMatchObject(patch);
  });

  it('takes the stored copy of a message that finished streaming', () => {
    const streamed = run([{ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text: 'live', done: false, kind: 'assistant' }] }], loaded);
    const after = reduce(streamed, { type: 'loaded', sessionId: 's', rows: [...rows, { id: 'a2', role: 'assistant', content: 'live' }] });
    expect(after.transcripts.s![2]).toMatchObject({ id: 'a2', content: 'live' });
    expect(after.transcripts.s![2]!.streaming).toBeFalsy();
  });
});
