import { describe, expect, it } from 'vitest';
import type { SessionState } from '../api/session';
import { DRAFT_KEY, QUEUE_LIMIT, type QueueItem } from './sendQueue';
import { fromJournal, initialStore, isContextSample, isSending, journalTailFrom, reduce, stallTier, turnStartedAt, type Action, type StoreState } from './sessionStore';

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

  // a turn that ends while a tool call runs (a stop, the host giving up on the call) ends its card
  // where it stands: in its own turn, above the next message and its reply, no longer running
  it('ends a card its turn left running, in place, and keeps it so through the next turn', () => {
    const tool = (status: string) => ({ type: 'tools' as const, events: [{ sessionId: 's', toolCallId: 't1', title: 'npm run build', status }] });
    const held = run([{ type: 'chunks', chunks: [chunk('Started')] }, tool('in_progress'), { type: 'state', sessionId: 's', state: 'streaming', now: 0 }], viewed);
    const ended = (s: StoreState) => s.transcripts.s!.find((e) => e.id === 'tool-t1')!.tool!.status;
    expect(ended(held)).toBe('in_progress');
    const stopped = run([{ type: 'stop', sessionId: 's' }, { type: 'state', sessionId: 's', state: 'ready', now: 1 }], held);
    expect(ended(stopped)).toBe('cancelled');
    expect(stopped.live.s!.runningTool).toBeNull();
    const next = run(
      [
        { type: 'local_user', sessionId: 's', text: 'next', id: 'local-1' },
        { type: 'state', sessionId: 's', state: 'streaming', now: 2 },
        { type: 'chunks', chunks: [{ ...chunk('reply', true), messageId: 'm2' }] },
        { type: 'state', sessionId: 's', state: 'ready', now: 3 },
      ],
      stopped,
    );
    expect(next.transcripts.s!.map((e) => e.id)).toEqual(['m', 'tool-t1', 'local-1', 'm2']);
    expect(ended(next)).toBe('cancelled');
    // a call the agent does report finished later keeps its own end
    expect(ended(run([tool('completed')], next))).toBe('completed');
  });

  it('shows a stopped session as ready until it really is', () => {
    let s = run([{ type: 'stop', sessionId: 's' }, { type: 'state', sessionId: 's', state: 'streaming', now: 0 }], viewed);
    expect(s.live.s!.state).toBe('ready');
    s = run([{ type: 'state', sessionId: 's', state: 'idle', now: 1 }, { type: 'state', sessionId: 's', state: 'streaming', now: 2 }], s);
    expect(s.live.s!.state).toBe('streaming');
  });

  it('shows each chat the clock of its own turn, none for a chat that runs none', () => {
    // "a" runs a turn since 100 while it is shown; "b" is idle, "c" starts one at 300 unseen
    let s = run([{ type: 'view', sessionId: 'a' }, { type: 'state', sessionId: 'a', state: 'streaming', now: 100 }]);
    expect(turnStartedAt(s)).toBe(100);
    const cases: [Action[], string, number | null][] = [
      [[{ type: 'view', sessionId: 'b' }], 'another chat shown while one runs', null],
      [[{ type: 'state', sessionId: 'c', state: 'streaming', now: 300 }, { type: 'view', sessionId: 'c' }], 'a chat whose turn began unseen', 300],
      [[{ type: 'view', sessionId: 'a' }], 'the running chat shown again', 100],
      [[{ type: 'state', sessionId: 'c', state: 'ready', now: 400 }, { type: 'view', sessionId: 'c' }], 'a chat whose turn ended unseen', null],
      [[{ type: 'view', sessionId: null }], 'no chat shown', null],
      // a page reloaded mid-turn hears a turn's text before its state, or only its text
      [
        [
          { type: 'chunks', chunks: [{ ...chunk('more'), sessionId: 'd' }], now: 500 },
          { type: 'view', sessionId: 'd' },
          { type: 'state', sessionId: 'd', state: 'streaming', now: 600 },
        ],
        'a turn first heard of by its text',
        500,
      ],
      [[{ type: 'chunks', chunks: [{ ...chunk('more'), sessionId: 'd' }], now: 700 }], 'more text of a timed turn', 500],
    ];
    for (const [actions, what, clock] of cases) {
      s = run(actions, s);
      expect([what, turnStartedAt(s)]).toEqual([what, clock]);
    }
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

  // Two tools run side by side and each asks before either is answered: every request is shown in turn.
  const perm = (rpcId: number, sessionId = 's') => ({ type: 'permission' as const, request: { sessionId, rpcId } });
  const answered = (rpcId: number) => ({ type: 'gate_answered' as const, gate: 'permission' as const, sessionId: 's', rpcId });
  it.each<[string, Action[], (number | undefined)[]]>([
    ['one after the other as they are answered', [perm(1), perm(2), perm(3), answered(1)], [2, 3]],
    ['the last one once the others are answered', [perm(1), perm(2), perm(3), answered(1), answered(2)], [3]],
    ['a waiting one answered elsewhere leaves its place', [perm(1), perm(2), perm(3), answered(2), answered(1)], [3]],
    ['a request asked again refreshed in place', [perm(1), perm(2), perm(2), perm(1)], [1, 2]],
    ['none once a stop made them void', [perm(1), perm(2), { type: 'invalidate', sessions: ['s'] }], [undefined]],
    ['none after the turn failed', [perm(1), perm(2), { type: 'turn_error', sessionId: 's', text: 'x', source: 'x' }], [undefined]],
    ['another chat untouched', [perm(1), perm(2), perm(7, 'o'), { type: 'clear_gates', sessionId: 's' }], [undefined]],
  ])('shows requests asked together %s', (_, actions, shown) => {
    const s = run(actions);
    expect([s.permission.s?.rpcId, ...(s.permissionWaiting.s ?? []).map((r) => r.rpcId)]).toEqual(shown);
  });

  // The agent asks a second question (or the same tool asks again) before the first is answered.
  const ask = (rpcId: number, sessionId = 's') => ({ type: 'question' as const, request: { sessionId, rpcId, questions: [{ question: `Q${rpcId}`, options: [] }] } });
  const replied = (rpcId: number) => ({ type: 'gate_answered' as const, gate: 'question' as const, sessionId: 's', rpcId });
  it.each<[string, Action[], (number | string | null | undefined)[]]>([
    ['the oldest first, the others behind it', [ask(1), ask(2), ask(3)], [1, 2, 3]],
    ['one after the other as they are answered', [ask(1), ask(2), ask(3), replied(1)], [2, 3]],
    ['a waiting one answered elsewhere leaves its place', [ask(1), ask(2), ask(3), replied(2), replied(1)], [3]],
    ['a question asked again refreshed in place', [ask(1), ask(2), ask(2), ask(1)], [1, 2]],
    ['a permission answered leaves the questions', [ask(1), ask(2), perm(5), answered(5)], [1, 2]],
    ['none once a stop cleared them', [ask(1), ask(2), { type: 'clear_gates', sessionId: 's' }], [undefined]],
    ['none once the agent went away', [ask(1), ask(2), { type: 'invalidate', sessions: [] }], [undefined]],
    ['another chat untouched', [ask(1), ask(2), ask(7, 'o'), { type: 'clear_gates', sessionId: 'o' }], [1, 2]],
  ])('shows questions asked together %s', (_, actions, shown) => {
    const s = run(actions);
    expect([s.question.s?.rpcId, ...(s.questionWaiting.s ?? []).map((r) => r.rpcId)]).toEqual(shown);
  });

  // Two plans put up for review before either is answered: the host shows the one still waiting
  // once the other is answered, and the answer's acknowledgement must not hide it.
  it.each<[string, Action[], [boolean, unknown]]>([
    ['the next review stays once the answered one is acknowledged', [
      { type: 'plan', sessionId: 's', update: { rpcId: 2, body: 'second' } },
      { type: 'plan', sessionId: 's', update: { rpcId: 1, body: 'first' } },
      { type: 'plan_hide', sessionId: 's', rpcId: 2 },
    ], [true, 1]],
    ['the answered review goes', [{ type: 'plan', sessionId: 's', update: { rpcId: 2, body: 'second' } }, { type: 'plan_hide', sessionId: 's', rpcId: 2 }], [false, null]],
    ['a hide naming no review hides the bar', [{ type: 'plan', sessionId: 's', update: { rpcId: 2 } }, { type: 'plan_hide', sessionId: 's' }], [false, null]],
  ])('plan reviews asked together: %s', (_, actions, [visible, rpcId]) => {
    const s = run(actions);
    expect([s.plan.s?.visible, s.plan.s?.rpcId]).toEqual([visible, rpcId]);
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

  it('shows a stored edit step with its change, apart from its detail and output', () => {
    const row = {
      id: 'tool-e1',
      role: 'tool',
      marker: 'tool_step',
      content: 'tool_step|completed|edit|src/a.ts\nsrc/a.ts\n\u0001before\nconst a = 1;\nconst b = 2;\n\u0001after\nconst a = 3;\n\u0001output\nedited',
    };
    expect(fromJournal(row).tool).toEqual({
      toolCallId: 'e1',
      title: 'src/a.ts',
      kind: 'edit',
      status: 'completed',
      detail: 'src/a.ts\nedited',
      path: null,
      before: 'const a = 1;\nconst b = 2;',
      after: 'const a = 3;',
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

  it.each([
    ['a later message', [{ id: 'u2', role: 'user', content: 'next' }], 'cancelled'],
    ["the turn's end", [{ id: 'x1', role: 'tool', content: 'turn_cancelled|agent_exit', marker: 'turn_cancelled' }], 'cancelled'],
    ['nothing: the turn may still run', [], 'in_progress'],
  ])('reads a step the journal holds running as ended when %s follows it', (_, after, status) => {
    const step = { id: 'tool-t1', role: 'tool', content: 'tool_step|in_progress|execute|npm run build', marker: 'tool_step' };
    const read = reduce(loaded, { type: 'loaded', sessionId: 's', rows: [...rows, step, ...after] });
    expect(read.transcripts.s!.find((e) => e.id === 'tool-t1')!.tool!.status).toBe(status);
  });

  it('takes a call the journal holds running for its live card: its end keeps the place it began at', () => {
    const step = { id: 'tool-t1', role: 'tool', content: 'tool_step|in_progress|execute|npm run build', marker: 'tool_step' };
    const after = { id: 'a2', role: 'assistant', content: 'while it builds' };
    const read = reduce(loaded, { type: 'loaded', sessionId: 's', rows: [...rows, step, after] });
    const ended = run([{ type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', title: 'npm run build', status: 'completed' }] }], read);
    expect(ended.transcripts.s!.map((e) => [e.id, e.tool?.status ?? null])).toEqual([
      ['u1', null],
      ['a1', null],
      ['tool-t1', 'completed'],
      ['a2', null],
    ]);
  });

  it('keeps the unchanged rows the journal moved, and the live tool card it has not stored', () => {
    const live = run([{ type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', title: 'Read a.ts', status: 'in_progress' }] }], loaded);
    const shown = live.transcripts.s!;
    const again = reduce(live, { type: 'loaded', sessionId: 's', rows: [{ id: 'u0', role: 'user', content: 'earlier' }, ...rows.map((r) => ({ ...r }))] });
    const list = again.transcripts.s!;
    expect(list.map((e) => e.id)).toEqual(['u0', 'u1', 'a1', 'tool-t1']);
    expect(list[1]).toBe(shown[0]);
    expect(list[2]).toBe(shown[1]);
    expect(list[3]).toBe(shown[2]);
  });

  // a page reloaded mid-turn hears a reply from its middle on: the journal has its start, the parts
  // heard come after a part sent before the page listened, overlap the journal's end or are all in it;
  // the page heard no state of the chat, or joined its turn by the host's states, which name the reply
  const joined = reduce(initialStore, { type: 'state', sessionId: 'r', state: 'streaming', streamingMessageId: 'a2', now: 0, joined: true });
  describe.each([
    ['no state heard', initialStore],
    ['the turn joined', joined],
  ])('%s', (_, start) => {
    it.each([
      ['after the journal copy', 'one two ', ['four ', 'five '], 'one two four five ', 'six', 'one two four five six'],
      ['over the end of the journal copy', 'one two three ', ['three ', 'four '], 'one two three four ', 'five', 'one two three four five'],
      ['inside the journal copy', 'one two three four five ', ['two ', 'three '], 'one two three four five ', 'four ', 'one two three four five '],
    ])('keeps the start of a reply heard from its middle, the parts heard %s', (_, stored, parts, shown, next, after) => {
      const part = (text: string): Action => ({ type: 'chunks', chunks: [{ sessionId: 'r', messageId: 'a2', text, done: false, kind: 'assistant' }], now: 1 });
      const heard = run([part(parts[0]!)], start);
      // the chat opened: its journal asked for; a part comes while the read is on its way
      const asked = run([{ type: 'view', sessionId: 'r' }], heard);
      const since = asked.transcripts.r;
      const read = reduce(run([part(parts[1]!)], asked), {
        type: 'loaded',
        sessionId: 'r',
        rows: [{ id: 'u1', role: 'user', content: 'go' }, { id: 'a2', role: 'assistant', content: stored }],
        since,
        read: 1,
        keepStreaming: true,
      });
      expect(read.transcripts.r!.map((e) => e.content)).toEqual(['go', shown]);
      // and the parts after the read go on from there, once
      expect(run([part(next)], read).transcripts.r!.at(-1)!.content).toBe(after);
    });
  });

  it('times a joined turn from when the page joined it, and hears a later reply whole', () => {
    expect(joined.live.r).toMatchObject({ state: 'streaming', joinedReply: 'a2' });
    expect(joined.turnStarts.r).toBe(0);
    // a reply begun after the page joined is heard whole
    const next = run([{ type: 'chunks', chunks: [{ sessionId: 'r', messageId: 'a3', text: 'x', done: false, kind: 'assistant' }], now: 1 }], joined);
    expect(next.transcripts.r!.at(-1)!.partial).toBeUndefined();
  });

  // the host snapshots a reply with parts it has not sent yet: those parts, when they come, show once
  it.each([
    ['come in the same parts', 'Here: answer', ['ans', 'wer', ' more'], 'Here: answer more'],
    ['come in one part with more after it', 'Here: answer', ['answer more'], 'Here: answer more'],
    ['went another way than the stream', 'Here: ansXY', ['ans', 'wers'], 'Here: answers'],
  ])('shows a streaming reply the journal read ahead of once, when the parts it read %s', (_, stored, parts, shown) => {
    const part = (text: string): Action => ({ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text, done: false, kind: 'assistant' }] });
    const streamed = run([part('Here: ')], loaded);
    const read = reduce(streamed, { type: 'loaded', sessionId: 's', rows: [...rows, { id: 'a2', role: 'assistant', content: stored }], keepStreaming: true });
    expect(read.transcripts.s![2]).toMatchObject({ content: stored, streaming: true });
    expect(run(parts.map(part), read).transcripts.s![2]).toMatchObject({ id: 'a2', content: shown, streaming: true });
  });

  // the host tells where each part begins in the reply's text: a read that brought parts not heard
  // yet (the page had heard none of the reply, or some) shows them once, and a reply that really
  // says a thing twice keeps both
  it.each([
    ['a read before any part, then the parts it has', [], 'Here: answer', [['ans', 6], ['wer', 9], [' more', 12]], 'Here: answer more'],
    ['a read ahead of the parts heard', [['Here: ', 0]], 'Here: answer', [['answer more', 6]], 'Here: answer more'],
    ['a reply that says a thing twice', [], 'ok. ', [['ok. ', 4]], 'ok. ok. '],
    ['a read whose end went another way', [], 'Here: ansXY', [['ans', 6], ['wers', 9]], 'Here: answers'],
    ['parts after a gap the page never heard', [], 'Here', [['!', 9]], 'Here!'],
  ] as [string, [string, number][], string, [string, number][], string][])('places each part where the host says it begins: %s', (_, first, stored, parts, shown) => {
    const part = ([text, at]: [string, number]): Action => ({ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text, done: false, kind: 'assistant', at }] });
    const read = reduce(run(first.map(part), loaded), { type: 'loaded', sessionId: 's', rows: [...rows, { id: 'a2', role: 'assistant', content: stored }], keepStreaming: true });
    expect(run(parts.map(part), read).transcripts.s![2]).toMatchObject({ id: 'a2', content: shown, streaming: true });
  });

  // the page read a streaming reply and listened only after parts went out: the part heard after
  // them shows after the text held; a read that holds the reply up to that part fills the stretch
  // between, one that ends before it leaves it for the next read
  it.each([
    ['a read up to the part heard', [], ['one two three '], 'one two three four '],
    ['a read that ends before the stretch', [], ['one two thr'], 'one two thrfour '],
    ['the chat shown again after the part came', [{ type: 'view', sessionId: 'o' }], ['one two three '], 'one two three four '],
  ] as [string, Action[], string[], string][])('fills a stretch of a streaming reply the page never heard: %s', (_, before, reads, shown) => {
    const part = (text: string, at: number): Action => ({ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text, done: false, kind: 'assistant', at }] });
    const read = (content: string): Action => ({ type: 'loaded', sessionId: 's', rows: [...rows, { id: 'a2', role: 'assistant', content }], keepStreaming: true });
    const streaming = run([{ type: 'state', sessionId: 's', state: 'streaming', now: 0 }, read('one two ')], loaded);
    const heard = run([...before, part('four ', 14)], streaming);
    expect(heard.transcripts.s!.at(-1)!.content).toBe('one two four ');
    const after = run([{ type: 'view', sessionId: 's', keep: before.length === 0 }, ...reads.map(read)], heard);
    expect(after.transcripts.s!.map((e) => e.id)).toEqual(['u1', 'a1', 'a2']);
    expect(after.transcripts.s![2]).toMatchObject({ content: shown, streaming: true });
    // the next read, and the parts after it, go on from there, once
    const next = run([read('one two three four '), part('five ', 19)], after);
    expect(next.transcripts.s![2]).toMatchObject({ content: 'one two three four five ', streaming: true });
  });

  it('joins a reply heard from its middle at the place the host told, however its text repeats', () => {
    const part = (text: string, at: number): Action => ({ type: 'chunks', chunks: [{ sessionId: 'r', messageId: 'a2', text, done: false, kind: 'assistant', at }], now: 1 });
    const heard = run([part('ab ', 3), { type: 'view', sessionId: 'r' }], joined);
    expect(heard.transcripts.r!.at(-1)).toMatchObject({ partial: true, heardFrom: 3 });
    const read = reduce(heard, { type: 'loaded', sessionId: 'r', rows: [{ id: 'a2', role: 'assistant', content: 'ab ab ab ' }], keepStreaming: true });
    expect(read.transcripts.r!.at(-1)).toMatchObject({ content: 'ab ab ab ' });
    expect(read.transcripts.r!.at(-1)!.heardFrom).toBeUndefined();
    expect(run([part('ab ', 6), part('end', 9)], read).transcripts.r!.at(-1)!.content).toBe('ab ab ab end');
    // a reply whose first part heard begins it is heard whole, whatever the page guessed
    expect(run([part('go', 0)]).transcripts.r!.at(-1)!.partial).toBeUndefined();
    expect(run([part('go', 0)], joined).transcripts.r!.at(-1)!.partial).toBeUndefined();
  });

  it('takes the stored copy of a message that finished streaming', () => {
    const streamed = run([{ type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text: 'live', done: false, kind: 'assistant' }] }], loaded);
    const after = reduce(streamed, { type: 'loaded', sessionId: 's', rows: [...rows, { id: 'a2', role: 'assistant', content: 'live' }] });
    expect(after.transcripts.s![2]).toMatchObject({ id: 'a2', content: 'live' });
    expect(after.transcripts.s![2]!.streaming).toBeFalsy();
  });
});

describe('reading back only the tail of a transcript', () => {
  const rows = [
    { id: 'u1', role: 'user', content: 'question' },
    { id: 'a1', role: 'assistant', content: 'answer' },
  ];
  const loaded = run([{ type: 'view', sessionId: 's' }, { type: 'loaded', sessionId: 's', rows }]);
  // a turn: the prompt, a tool card and a streamed reply the journal has not given yet
  const turned = run(
    [
      { type: 'user_message', sessionId: 's', message: { id: 'u2', role: 'user', content: 'again' }, now: 0 },
      { type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', title: 'Read a.ts', status: 'in_progress' }] },
      { type: 'chunks', chunks: [{ sessionId: 's', messageId: 'a2', text: 'liv', done: false, kind: 'assistant' }] },
    ],
    loaded,
  );

  it('reads from the last journal row the transcript holds, and from nowhere once the chat is shown anew', () => {
    expect(journalTailFrom(initialStore, 's')).toBeNull();
    expect(journalTailFrom(turned, 's')).toBe('a1');
    expect(journalTailFrom(reduce(turned, { type: 'view', sessionId: 's' }), 's')).toBeNull();
    expect(journalTailFrom(reduce(turned, { type: 'view', sessionId: 's', keep: true }), 's')).toBe('a1');
  });

  it('keeps the rows before the tail as they are and takes the stored copies of the live ones', () => {
    const held = turned.transcripts.s!;
    const tail = [{ ...rows[1]! }, { id: 'u2', role: 'user', content: 'again' }, { id: 'a2', role: 'assistant', content: 'live' }];
    const after = reduce(turned, { type: 'loaded', sessionId: 's', rows: tail, from: 'a1' });
    const list = after.transcripts.s!;
    expect(list.map((e) => e.id)).toEqual(['u1', 'a1', 'u2', 'a2', 'tool-t1']);
    expect(list[0]).toBe(held[0]);
    expect(list[1]).toBe(held[1]);
    expect(list[3]).toMatchObject({ content: 'live' });
    expect(list[3]!.streaming).toBeFalsy();
    expect(journalTailFrom(after, 's')).toBe('a2');
  });

  it('takes an answer that does not start at the row asked for as the whole journal', () => {
    // the journal lost that row (a rewind): the host answered all of it
    const whole = [{ id: 'u1', role: 'user', content: 'question' }, { id: 'a9', role: 'assistant', content: 'other' }];
    const after = reduce(turned, { type: 'loaded', sessionId: 's', rows: whole, from: 'a1' });
    expect(after.transcripts.s!.map((e) => e.id)).toEqual(['u1', 'a9', 'tool-t1', 'a2']);
    expect(journalTailFrom(after, 's')).toBe('a9');
  });

  it('leaves the transcript alone when the rows the tail goes after are gone', () => {
    const shownAnew = reduce(turned, { type: 'view', sessionId: 's' });
    expect(reduce(shownAnew, { type: 'loaded', sessionId: 's', rows: [{ ...rows[1]! }], from: 'a1' })).toBe(shownAnew);
  });
});

describe('send queue in the store', () => {
  const item = (id: string, over: Partial<QueueItem> = {}): QueueItem => ({
    id,
    storedDisplay: `text of ${id}`,
    attachments: [],
    quotes: [],
    goalMode: false,
    createdAt: 0,
    ...over,
  });
  const state = (st: SessionState, lastError?: { message: string }): Action => ({ type: 'state', sessionId: 's', state: st, now: 0, ...(lastError ? { lastError } : {}) });
  const add = (id: string, key = 's'): Action => ({ type: 'queue_add', key, item: item(id) });
  const next: Action = { type: 'queue_next', key: 's' };
  const streaming = run([state('streaming'), add('a'), add('b'), add('c')], viewed);
  const sending = run([state('ready'), next], streaming);

  it.each<[string, StoreState, Action[], { queued: string[]; outbox: string | null; held?: boolean; text?: string }]>([
    ['enqueue keeps the order written and sends nothing mid-turn', streaming, [next], { queued: ['a', 'b', 'c'], outbox: null }],
    ['send next on idle takes the head, one at a time', streaming, [state('idle'), next, next], { queued: ['b', 'c'], outbox: 'a' }],
    ['the next goes only once the host has answered the one before', sending, [{ type: 'queue_settled', key: 's', outcome: 'sent' }, next], { queued: ['c'], outbox: 'b' }],
    ['a send on its way holds the queue', streaming, [{ type: 'send_begin', key: 's' }, state('ready'), next], { queued: ['a', 'b', 'c'], outbox: null }],
    ['the queue moves on once that send is answered', streaming, [{ type: 'send_begin', key: 's' }, state('ready'), { type: 'send_end', key: 's' }, next], { queued: ['b', 'c'], outbox: 'a' }],
    ['a permission prompt holds the queue', streaming, [state('awaiting_permission'), next], { queued: ['a', 'b', 'c'], outbox: null }],
    ['stop: the stopped turn shows ready and the next message goes', streaming, [{ type: 'stop', sessionId: 's' }, state('streaming'), next], { queued: ['b', 'c'], outbox: 'a' }],
    ['edit changes the text that will go', streaming, [{ type: 'queue_edit', key: 's', itemId: 'b', text: 'better' }], { queued: ['a', 'b', 'c'], outbox: null, text: 'better' }],
    ['an empty edit is refused', streaming, [{ type: 'queue_edit', key: 's', itemId: 'b', text: '  ' }], { queued: ['a', 'b', 'c'], outbox: null, text: 'text of b' }],
    ['remove takes the item out', streaming, [{ type: 'queue_remove', key: 's', itemId: 'b' }], { queued: ['a', 'c'], outbox: null }],
    ['a failed send keeps the text at the front, not paused', sending, [{ type: 'queue_settled', key: 's', outcome: 'failed' }], { queued: ['a', 'b', 'c'], outbox: null, held: false }],
    ['a send that went nowhere on a ready chat keeps the text, not paused', sending, [{ type: 'queue_settled', key: 's', outcome: 'not_sent' }], { queued: ['a', 'b', 'c'], outbox: null, held: false }],
    ['a send that went nowhere on a chat with an error is not paused', sending, [state('idle', { message: 'crashed' }), { type: 'queue_settled', key: 's', outcome: 'not_sent' }, next], { queued: ['b', 'c'], outbox: 'a' }],
    ['a send that went nowhere otherwise pauses the queue', sending, [state('idle'), { type: 'queue_settled', key: 's', outcome: 'not_sent' }, next], { queued: ['a', 'b', 'c'], outbox: null, held: true }],
    ['releasing the pause lets it go again', sending, [state('idle'), { type: 'queue_settled', key: 's', outcome: 'not_sent' }, { type: 'hold', key: 's', on: false }, next], { queued: ['b', 'c'], outbox: 'a', held: false }],
    ['an item the host queued blocks the page at the head', run([state('ready'), { type: 'queue_add', key: 's', item: item('h', { source: 'external' }) }, add('a')], viewed), [next], { queued: ['h', 'a'], outbox: null }],
  ])('%s', (_, from, actions, want) => {
    const s = run(actions, from);
    expect((s.queues.s ?? []).map((i) => i.id)).toEqual(want.queued);
    expect(s.outbox.s?.id ?? null).toBe(want.outbox);
    if (want.held !== undefined) expect(!!s.held.s).toBe(want.held);
    if (want.text !== undefined) expect(s.queues.s!.find((i) => i.id === 'b')!.storedDisplay).toBe(want.text);
  });

  it('a failed send puts its text back even when the queue filled up meanwhile, dropping from the back', () => {
    let s = sending;
    for (let i = 0; i < QUEUE_LIMIT; i += 1) s = reduce(s, add(`late${i}`));
    s = reduce(s, { type: 'queue_settled', key: 's', outcome: 'failed' });
    expect(s.queues.s![0]).toMatchObject({ id: 'a', storedDisplay: 'text of a' });
    expect(s.queues.s).toHaveLength(QUEUE_LIMIT);
  });

  it("a new chat's queue never goes by itself and moves behind its session's own items", () => {
    let s = run([add('d1', DRAFT_KEY), { type: 'queue_next', key: DRAFT_KEY }]);
    expect(s.outbox[DRAFT_KEY]).toBeUndefined();
    s = run([add('s1'), { type: 'queue_adopt_draft', sessionId: 's' }], s);
    expect(s.queues.s!.map((i) => i.id)).toEqual(['s1', 'd1']);
    expect(s.queues[DRAFT_KEY]).toBeUndefined();
  });

  // every host event writes the holds back; an unchanged state must not render the workbench again
  it.each<[string, Action]>([
    ['the handlers write back what they read', { type: 'queue_replace', queues: streaming.queues, held: streaming.held }],
    ['a hold is released that was not on', { type: 'hold', key: 's', on: false }],
    ['a flush finds the chat mid-turn', next],
    ['an answer comes for no queued message', { type: 'queue_settled', key: 's', outcome: 'sent' }],
    ['an empty queue is cleared', { type: 'queue_clear', key: 'other' }],
  ])('keeps the same state when %s', (_, action) => {
    expect(reduce(streaming, action)).toBe(streaming);
  });

  it('counts sends per chat, so that one answered send does not end another', () => {
    const s = run([{ type: 'send_begin', key: 's' }, { type: 'send_begin', key: 's' }, { type: 'send_end', key: 's' }]);
    expect(isSending(s)).toBe(true);
    expect(isSending(reduce(s, { type: 'send_end', key: 's' }))).toBe(false);
  });

  it("shows a new chat's first message until another chat is shown", () => {
    const echo = { id: 'local-1', role: 'user', content: 'hi' };
    const s = run([{ type: 'draft_echo', entry: echo }, { type: 'view', sessionId: null }]);
    expect(s.draftEcho).toEqual(echo);
    expect(reduce(s, { type: 'view', sessionId: 'n', keep: true }).draftEcho).toBeNull();
  });
});

describe('a chat opened after its agent was lost', () => {
  const asked = { id: 'u1', role: 'user', content: 'please work', createdAt: 't' };
  const said = { id: 'a1', role: 'assistant', content: 'working on it', createdAt: 't' };
  const cut = (reason: string) => ({ id: 'c1', role: 'tool', content: `turn_cancelled|${reason}`, createdAt: 't', isError: true, marker: 'turn_cancelled' });
  const open = (rows: object[], from: StoreState = initialStore) =>
    run([{ type: 'view', sessionId: 's' }, { type: 'loaded', sessionId: 's', rows: rows as never }], from);

  it.each<[string, object[], unknown]>([
    ['the agent exited mid-turn', [asked, said, cut('agent_exit')], { code: 'AGENT_CRASHED', message: 'agent_crashed' }],
    ['the app was closed mid-turn', [asked, said, cut('host_exit')], { code: 'AGENT_DISCONNECTED', message: 'agent_disconnected' }],
    ['the host wrote a crash', [asked, { id: 'e1', role: 'assistant', content: '**AGENT_CRASHED**\n\nexit 3', createdAt: 't', isError: true }], '**AGENT_CRASHED**\n\nexit 3'],
    ['the user stopped the turn', [asked, said, cut('user_stop')], null],
    ['a failure no reconnect mends', [asked, { id: 'e1', role: 'assistant', content: '**AUTH_FAILED**', createdAt: 't', isError: true }], null],
    ['the turn ended well', [asked, said], null],
    ['the chat is empty', [], null],
  ])('%s', (_name, rows, source) => {
    const s = open(rows);
    expect(s.error).toEqual(source === null ? null : { sessionId: 's', source, fromJournal: true });
  });

  it('offers no reconnect to a chat its agent serves, and withdraws it once the chat connects', () => {
    const rows = [asked, said, cut('agent_exit')];
    const served = run([{ type: 'state', sessionId: 's', state: 'ready', now: 0 }]);
    expect(open(rows, served).error).toBeNull();
    const shown = open(rows);
    expect(reduce(shown, { type: 'state', sessionId: 's', state: 'ready', now: 0 }).error).toBeNull();
  });

  it('does not open again on a later read of the same chat once dismissed', () => {
    const shown = open([asked, said, cut('agent_exit')]);
    const dismissed = reduce(shown, { type: 'error', error: null });
    expect(reduce(dismissed, { type: 'loaded', sessionId: 's', rows: [asked, said, cut('agent_exit')] as never }).error).toBeNull();
  });
});

describe('the chat an add of a project opens', () => {
  const after = (steps: Action[], from: StoreState = { ...initialStore, viewed: 'old' }) => steps.reduce(reduce, from).opening;
  it.each([
    ['holds the composer from the add until its chat shows', [{ type: 'opening', sessionId: '' }, { type: 'opening', sessionId: 'new' }], 'new'],
    ['lets it go once the chat shows', [{ type: 'opening', sessionId: '' }, { type: 'opening', sessionId: 'new' }, { type: 'view', sessionId: 'new' }], null],
    ['lets it go when the chat opened is the one shown', [{ type: 'opening', sessionId: '' }, { type: 'opening', sessionId: 'old' }], null],
    ['lets it go when the user goes to another chat meanwhile', [{ type: 'opening', sessionId: '' }, { type: 'view', sessionId: 'other' }], null],
    ['lets it go when the add was refused', [{ type: 'opening', sessionId: '' }, { type: 'opening', sessionId: null }], null],
    ['holds nothing for a chat opened with no add on its way', [{ type: 'opening', sessionId: 'new' }], null],
  ] as [string, Action[], string | null][])('%s', (_, steps, opening) => expect(after(steps)).toBe(opening));
});
