import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../api/session';
import { enterPlanTurn } from './planMode';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../host', () => ({ invoke, hasHost: () => true }));

const project = { id: 'p1', name: 'proj', path: '/work/proj' } as Partial<Project> as Project;

function host(live: { sessionId: string | null; state: string; agentSessionId: string | null }) {
  invoke.mockImplementation((command: string) => {
    if (command === 'session_create') return Promise.resolve({ id: 'new-chat' });
    if (command === 'session_get_state') return Promise.resolve(live);
    return Promise.resolve({ sessionId: 'x', state: 'ready' });
  });
}

const calls = () => invoke.mock.calls.map(([command, args]) => [command, args?.sessionId ?? null]);

beforeEach(() => invoke.mockReset());

describe('entering plan mode before a message', () => {
  it.each([
    ['a new chat is created, connected and switched', null, { sessionId: 'other', state: 'ready', agentSessionId: 'a' },
      [['session_create', null], ['session_get_state', null], ['session_connect', 'new-chat'], ['composer_prefs_set', 'new-chat']]],
    ['a chat that is not live is connected first', 's1', { sessionId: 'other', state: 'ready', agentSessionId: 'a' },
      [['session_get_state', null], ['session_connect', 's1'], ['composer_prefs_set', 's1']]],
    ['a live chat whose agent is gone is connected again', 's1', { sessionId: 's1', state: 'disconnected', agentSessionId: null },
      [['session_get_state', null], ['session_connect', 's1'], ['composer_prefs_set', 's1']]],
    ['the live chat is only switched', 's1', { sessionId: 's1', state: 'ready', agentSessionId: 'a' },
      [['session_get_state', null], ['composer_prefs_set', 's1']]],
  ] as const)('%s', async (_what, sessionId, live, expected) => {
    host(live);
    const id = await enterPlanTurn({ sessionId, project });
    expect(id).toBe(sessionId ?? 'new-chat');
    expect(calls()).toEqual(expected);
    const mode = invoke.mock.calls.find(([c]) => c === 'composer_prefs_set')![1];
    expect([mode.mode, mode.projectId]).toEqual(['plan', 'p1']);
  });
});
