import { describe, expect, it } from 'vitest';
import { standbySessionState, type SessionStatePayload } from '../api/session';
import { permissionRequestsOf } from '../api/prompts';
import type { PendingPermissionGate, PermissionGate } from '../host/contract';
import { restoreShown, type RestoreHost } from './restore';
import { initialStore, reduce } from './sessionStore';

const streaming: SessionStatePayload = { ...standbySessionState(), sessionId: 's1', state: 'streaming', streamingMessageId: 'm9', title: 'Chat' };
const permission = { sessionId: 's1', rpcId: 4, toolName: 'bash', options: [] };
const question = { sessionId: 's1', rpcId: 7, questions: [{ question: 'Which?', options: [] }] };

function host(over: Partial<RestoreHost> = {}): RestoreHost {
  return {
    getState: () => Promise.resolve(streaming),
    pendingPermissions: () => Promise.resolve([]),
    pendingQuestion: () => Promise.resolve(null),
    ...over,
  };
}

describe('restoring the shown chat', () => {
  it('shows the live state of the chat with its streaming message', async () => {
    expect(await restoreShown('s1', host(), 5)).toEqual([
      { type: 'state', sessionId: 's1', state: 'streaming', streamingMessageId: 'm9', title: 'Chat', now: 5 },
    ]);
  });

  it('brings back a waiting permission and question', async () => {
    const actions = await restoreShown(
      's1',
      host({ pendingPermissions: () => Promise.resolve([permission]), pendingQuestion: () => Promise.resolve(question as never) }),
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

  it('reads an answer without the list as the one request it names', () => {
    const one: PermissionGate = { rpcId: 3, sessionId: 's1', toolCallId: 't', toolName: 'bash', title: 'Run', preview: '', scopeKey: '', options: [] };
    expect(permissionRequestsOf(one).map((r) => r.rpcId)).toEqual([3]);
    expect(permissionRequestsOf({ ...one, openRequests: [] }).map((r) => r.rpcId)).toEqual([3]);
  });

  it.each([
    ['another chat is live', host({ getState: () => Promise.resolve({ ...streaming, sessionId: 's2' }) })],
    ['no chat is live', host({ getState: () => Promise.resolve(standbySessionState()) })],
    ['the host fails every read', host({ getState: () => Promise.reject(new Error('x')), pendingPermissions: () => Promise.reject(new Error('no session')) })],
    ['a question without an id', host({ getState: () => Promise.resolve(standbySessionState()), pendingQuestion: () => Promise.resolve({ ...question, rpcId: null } as never) })],
  ])('changes nothing when %s', async (_, h) => {
    expect(await restoreShown('s1', h, 0)).toEqual([]);
  });
});
