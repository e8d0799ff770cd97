import { describe, expect, it } from 'vitest';
import type { SessionRow } from '../api/session';
import { formOf, optionCalls } from './SessionOptionsDialog';
import { movedBefore } from './Sidebar';

const stored = formOf({ id: 's1', extraRules: 'be brief', maxAgentTurns: 12, pluginDirs: ['/a', 3, '/b'], noAskUser: true } as SessionRow);

describe('session options', () => {
  it('reads the stored row, leaving out what is not a text', () => {
    expect(stored).toMatchObject({ extraRules: 'be brief', maxAgentTurns: '12', pluginDirs: '/a\n/b', noAskUser: true, jsonSchema: '' });
    expect(formOf({ id: 's2', maxAgentTurns: 0 } as SessionRow).maxAgentTurns).toBe('');
  });

  it.each([
    ['nothing changed', {}, []],
    ['emptied rules clear them', { extraRules: '  ' }, [['session_set_extra_rules', { id: 's1', extraRules: null }]]],
    ['a new turn cap', { maxAgentTurns: ' 40 ' }, [['session_set_max_agent_turns', { id: 's1', maxAgentTurns: 40 }]]],
    ['an emptied turn cap clears it', { maxAgentTurns: '' }, [['session_set_max_agent_turns', { id: 's1', maxAgentTurns: null }]]],
    ['plugin folders, blanks dropped', { pluginDirs: ' /x \n\n/y' }, [['session_set_plugin_dirs', { id: 's1', pluginDirs: ['/x', '/y'] }]]],
    [
      'the worktree as one call',
      { worktreePath: '/w', worktreeBranch: 'feat' },
      [['session_set_worktree', { id: 's1', worktreePath: '/w', worktreeBranch: 'feat' }]],
    ],
    ['the question switch', { noAskUser: false }, [['session_set_no_ask_user', { id: 's1', noAskUser: false }]]],
    ['forking the agent’s own session', { forkAgentSession: true }, [['session_set_fork_agent_session', { id: 's1', forkAgentSession: true }]]],
  ])('%s', (_, change, calls) => {
    expect(optionCalls('s1', stored, { ...stored, ...change })).toEqual(calls);
  });

  it('refuses a turn cap that is no whole number, sending nothing', () => {
    expect(optionCalls('s1', stored, { ...stored, maxAgentTurns: '2.5' })).toBe('maxAgentTurns');
  });
});

describe('project order by dragging', () => {
  it.each([
    ['down', ['a', 'b', 'c', 'd'], 'a', 'd', ['b', 'c', 'a', 'd']],
    ['up', ['a', 'b', 'c', 'd'], 'd', 'b', ['a', 'd', 'b', 'c']],
    ['onto an unknown project', ['a', 'b'], 'a', 'x', ['a', 'b']],
  ])('moves a project %s before the one it is dropped on', (_, ids, moved, before, expected) => {
    expect(movedBefore(ids, moved, before)).toEqual(expected);
  });
});
