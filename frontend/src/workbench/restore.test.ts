import { describe, expect, it, vi } from 'vitest';
import { sessionPendingQuestions, standbySessionState, type SessionStatePayload } from '../api/session';
import { permissionRequestsOf } from '../api/prompts';
import type { PendingPermissionGate, PendingQuestionGate, PermissionGate, QuestionGate } from '../host/contract';
import { restoreShown, type RestoreHost } from './restore';
import { initialStore, reduce } from './sessionStore';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../host', async (real) => ({ ...(await real<typeof import('../host')>()), invoke }));

const streaming: SessionStatePayload = { ...standbySessionState(), sessionId: 's1', state: 'streaming', streamingMessageId: 'm9', title: 'Chat' };
const permission = { sessionId: 's1', rpcId: 4, toolName: 'bash', options: [] };
const question = { sessionId: 's1', rpcId: 7, questions: [{ question: 'Which?', options: [] }] };

function host(over: Partial<RestoreHost> = {}): RestoreHost {
  return {
    getState: () => Promise.resolve(streaming),
    pendingPermissions: () => Promise.resolve([]),
    pendingQuestions: () => Promise.resolve([]),
    ...over,
  };
}

describe('restoring the shown chat', () => {
  it('shows the live state of the chat with its streaming message', async () => {
    expect(await restoreShown('s1', host(), 5)).toEqual([
      { type: 'state', sessionId: 's1', state: 'streaming', streamingMessageId: 'm9', title: 'Chat', lastError: null, now: 5 },
    ]);
  });

  it('opens the card of an agent that crashed before the page was opened', async () => {
    const crashed = { ...streaming, state: 'disconnected' as const, streamingMessageId: null, lastError: { code: 'AGENT_CRASHED', message: 'Agent process exited (code 3)' } };
    const actions = await restoreShown('s1', host({ getState: () => Promise.resolve(crashed) }), 0);
    const shown = actions.reduce(reduce, { ...initialStore, viewed: 's1' });
    expect(shown.error).toEqual({ sessionId: 's1', source: crashed.lastError });
  });

  it('brings back a waiting permission and question', async () => {
    const actions = await restoreShown(
      's1',
      host({ pendingPermissions: () => Promise.resolve([permission]), pendingQuestions: () => Promise.resolve([question as never]) }),
      0,
    );
    expect(actions.map((a) => a.type)).toEqual(['state', 'permission', 'question']);
  });

  it('brings back every request the agent waits on, the oldest shown first and the others behind it', async () => {
    const ask = (rpcId: number, toolCallId: string): PermissionGate => ({
      rpcId,
      sessionId: 's1',
      toolCallId,
      toolName: 'edit',
      title: `Write ${toolCallId}`,
      preview: '',
      scopeKey: '',
      options: [{ optionId: 'yes', kind: 'allow_once' }],
    });
    // the host's answer: the gate holds the newer request, the list names both, oldest first
    const gate: PendingPermissionGate = { ...ask(8, 'b'), openRequests: [ask(7, 'a'), ask(8, 'b')] };
    const actions = await restoreShown('s1', host({ pendingPermissions: () => Promise.resolve(permissionRequestsOf(gate)) }), 0);
    let s = actions.reduce(reduce, initialStore);
    const queue = () => [s.permission.s1?.rpcId, ...(s.permissionWaiting.s1 ?? []).map((r) => r.rpcId)];
    expect(queue()).toEqual([7, 8]);
    expect(s.permission.s1?.title).toBe('Write a');
    s = reduce(s, { type: 'gate_answered', gate: 'permission', sessionId: 's1', rpcId: 7 });
    expect(queue()).toEqual([8]);
    s = reduce(s, { type: 'gate_answered', gate: 'permission', sessionId: 's1', rpcId: 8 });
    expect(s.permission.s1).toBeUndefined();
  });

  it('brings back every question the agent waits on, oldest first, each answered in turn', async () => {
    const gate = (rpcId: number, text: string): QuestionGate => ({ rpcId, sessionId: 's1', toolCallId: null, questions: [{ id: text, question: text, options: [], multiSelect: false }] });
    // the host's answer: the gate holds the newer question, the list names both, oldest first
    const pending: PendingQuestionGate = { ...gate(12, 'Which file?'), openRequests: [gate(11, 'Which branch?'), gate(12, 'Which file?')] };
    invoke.mockResolvedValueOnce(pending);
    const actions = await restoreShown('s1', host({ pendingQuestions: sessionPendingQuestions }), 0);
    expect(invoke).toHaveBeenCalledWith('session_pending_ask_user', { sessionId: 's1' });
    let s = actions.reduce(reduce, initialStore);
    const queue = () => [s.question.s1?.rpcId, ...(s.questionWaiting.s1 ?? []).map((r) => r.rpcId)];
    expect(queue()).toEqual([11, 12]);
    expect(s.question.s1?.questions[0]?.question).toBe('Which branch?');
    s = reduce(s, { type: 'gate_answered', gate: 'question', sessionId: 's1', rpcId: 11 });
    expect(queue()).toEqual([12]);
    s = reduce(s, { type: 'gate_answered', gate: 'question', sessionId: 's1', rpcId: 12 });
    expect(s.question.s1).toBeUndefined();
  });

  it('reads a question answer without the list as the one question it names', async () => {
    const one: QuestionGate = { rpcId: 5, sessionId: 's1', toolCallId: null, questions: [] };
    invoke.mockResolvedValueOnce(one).mockResolvedValueOnce({ ...one, openRequests: [] }).mockResolvedValueOnce(null);
    expect((await sessionPendingQuestions('s1')).map((r) => r.rpcId)).toEqual([5]);
    expect((await sessionPendingQuestions('s1')).map((r) => r.rpcId)).toEqual([5]);
    expect(await sessionPendingQuestions('s1')).toEqual([]);
  });

  it('reads an answer without the list as the one request it names', () => {
    const one: PermissionGate = { rpcId: 3, sessionId: 's1', toolCallId: 't', toolName: 'bash', title: 'Run', preview: '', scopeKey: '', options: [] };
    expect(permissionRequestsOf(one).map((r) => r.rpcId)).toEqual([3]);
    expect(permissionRequestsOf({ ...one, openRequests: [] }).map((r) => r.rpcId)).toEqual([3]);
  });

  it.each([
    ['another chat is live', host({ getState: () => Promise.resolve({ ...streaming, sessionId: 's2' }) })],
    ['no chat is live', host({ getState: () => Promise.resolve(standbySessionState()) })],
    ['the host fails every read', host({ getState: () => Promise.reject(new Error('x')), pendingPermissions: () => Promise.reject(new Error('no session')) })],
    ['a question without an id', host({ getState: () => Promise.resolve(standbySessionState()), pendingQuestions: () => Promise.resolve([{ ...question, rpcId: null } as never]) })],
  ])('changes nothing when %s', async (_, h) => {
    expect(await restoreShown('s1', h, 0)).toEqual([]);
  });
});
