import { describe, expect, it } from 'vitest';
import { initialStore, reduce, type Action, type StoreState } from './sessionStore';

// The text an agent writes before it calls a tool is done once the call comes: the chat stops
// showing it as being written ("Writing…") while the tool runs.
const run = (actions: Action[], from: StoreState = initialStore) => actions.reduce(reduce, from);
const viewed = run([{ type: 'view', sessionId: 's' }, { type: 'loaded', sessionId: 's', rows: [] }]);
const text = (messageId: string, value: string): Action => ({ type: 'chunks', chunks: [{ sessionId: 's', messageId, text: value, done: false, kind: 'assistant' }] });
const tool = (status: string): Action => ({ type: 'tools', events: [{ sessionId: 's', toolCallId: 't1', title: 'Run the tests', status }] });
const rows = (s: StoreState) => s.transcripts.s!.map((e) => [e.role, e.content, !!e.streaming]);

describe('the text before a tool card', () => {
  it.each([
    ['a tool that starts', [tool('pending')]],
    ['a tool that runs', [tool('in_progress')]],
    ['a tool that runs and reports again', [tool('pending'), tool('in_progress')]],
  ])('is no longer being written once %s', (_, calls) => {
    const s = run([text('m1', 'Let me run the tests.'), ...calls], viewed);
    expect(rows(s)).toEqual([
      ['assistant', 'Let me run the tests.', false],
      ['tool', '', false],
    ]);
    expect(s.live.s!.state).toBe('streaming');
  });

  it('leaves only the text after the tool being written', () => {
    const s = run([text('m1', 'First.'), tool('in_progress'), tool('completed'), text('m2', 'Then')], viewed);
    expect(rows(s)).toEqual([
      ['assistant', 'First.', false],
      ['tool', '', false],
      ['assistant', 'Then', true],
    ]);
  });
});

describe('the text before a request for the user', () => {
  const waitsOn: Array<[string, Action]> = [
    ['a permission', { type: 'permission', request: { sessionId: 's', rpcId: 1, toolName: 'execute', title: 'Run', options: [] } as never }],
    ['a question', { type: 'question', request: { sessionId: 's', rpcId: 2, questions: [{ question: 'Which?' }] } as never }],
    ['a plan put up for review', { type: 'plan', sessionId: 's', update: { rpcId: 3, body: '1. Read' } }],
  ];
  it.each(waitsOn)('is no longer being written once the agent asks %s', (_, ask) => {
    const s = run([text('m1', 'Here is my plan.'), ask], viewed);
    expect(rows(s)).toEqual([['assistant', 'Here is my plan.', false]]);
  });

  it('is still being written when the agent only updates its steps', () => {
    const s = run([text('m1', 'Working on it'), { type: 'plan', sessionId: 's', update: { entries: [{ content: 'Read', status: 'pending' }] } }], viewed);
    expect(rows(s)).toEqual([['assistant', 'Working on it', true]]);
  });
});
