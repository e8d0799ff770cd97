import { describe, expect, it } from 'vitest';
import { standbySessionState, type SessionStatePayload } from '../api/session';
import { restoreShown, type RestoreHost } from './restore';

const streaming: SessionStatePayload = { ...standbySessionState(), sessionId: 's1', state: 'streaming', streamingMessageId: 'm9', title: 'Chat' };
const permission = { sessionId: 's1', rpcId: 4, toolName: 'bash', options: [] };
const question = { sessionId: 's1', rpcId: 7, questions: [{ question: 'Which?', options: [] }] };

function host(over: Partial<RestoreHost> = {}): RestoreHost {
  return {
    getState: () => Promise.resolve(streaming),
    pendingPermission: () => Promise.resolve(null),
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
      host({ pendingPermission: () => Promise.resolve(permission), pendingQuestion: () => Promise.resolve(question as never) }),
      0,
    );
    expect(actions.map((a) => a.type)).toEqual(['state', 'permission', 'question']);
  });

  it.each([
    ['another chat is live', host({ getState: () => Promise.resolve({ ...streaming, sessionId: 's2' }) })],
    ['no chat is live', host({ getState: () => Promise.resolve(standbySessionState()) })],
    ['the host fails every read', host({ getState: () => Promise.reject(new Error('x')), pendingPermission: () => Promise.reject(new Error('no session')) })],
    ['a question without an id', host({ getState: () => Promise.resolve(standbySessionState()), pendingQuestion: () => Promise.resolve({ ...question, rpcId: null } as never) })],
  ])('changes nothing when %s', async (_, h) => {
    expect(await restoreShown('s1', h, 0)).toEqual([]);
  });
});
