import { describe, expect, it } from 'vitest';
import {
  buildAnswers,
  canSubmit,
  chipText,
  invalidatedSessions,
  permissionChoices,
  permissionSummary,
  permissionTitle,
  planFeedback,
  secondsLeft,
  type PermissionRequest,
} from './prompts';

const request = (over: Partial<PermissionRequest>): PermissionRequest => ({ sessionId: 's', rpcId: 1, ...over });
const ids = (r: PermissionRequest) => permissionChoices(r).map((c) => c.optionId);

describe('permission option matching', () => {
  it.each<[string, Partial<PermissionRequest>, string[]]>([
    [
      'the agent kinds',
      { options: [{ optionId: 'a1', kind: 'allow_once' }, { optionId: 'a2', kind: 'allow_always' }, { optionId: 'r', kind: 'reject_once' }] },
      ['a1', 'a2', 'r'],
    ],
    ['only allow-once and reject: the session button reuses allow-once', { options: [{ id: 'ok', kind: 'allow_once' }, { id: 'no', kind: 'reject_once' }] }, ['ok', 'ok', 'no']],
    ['no options for a terminal tool', { toolName: 'run_terminal_command' }, ['allow-once', 'allow-always-command', 'reject-once']],
    ['no options for a fetch', { toolName: 'WebFetch' }, ['allow-once', 'allow-always-domain', 'reject-once']],
    ['no options for an MCP tool', { toolName: 'mcp_github_issue' }, ['allow-once', 'allow-always-mcp', 'reject-once']],
    ['no options for an edit', { toolName: 'edit_file' }, ['allow-once', 'allow-always', 'reject-once']],
    ['no options for anything else', { toolName: 'think' }, ['allow-once', 'always-allow', 'reject-once']],
    [
      'matching by names, wrapped in an object',
      { options: { options: [{ option_id: 'x', name: 'Allow once' }, { option_id: 'y', name: "Yes, and don't ask again for bash" }, { option_id: 'z', name: 'Deny' }] } },
      ['x', 'y', 'z'],
    ],
    [
      'ids of the agent, a deny name never counts as allow-for-session',
      { options: [{ id: 'allow-once' }, { id: 'allow-always-edits' }, { id: 'reject', name: 'Deny always allow' }] },
      ['allow-once', 'allow-always-edits', 'reject'],
    ],
  ])('%s', (_, over, expected) => {
    expect(ids(request(over))).toEqual(expected);
  });

  it('sends the three decisions in button order', () => {
    expect(permissionChoices(request({})).map((c) => c.decision)).toEqual(['allow_once', 'allow_session', 'deny']);
  });
});

describe('permission summary', () => {
  it.each([
    [{ toolName: 'bash', preview: 'ls -la' }, 'bash: ls -la'],
    [{ title: 'Edit', preview: 'x'.repeat(100) }, `Edit: ${'x'.repeat(96)}…`],
    [{ toolName: 'bash', preview: '{"sessionId":"s","toolCall":{}}' }, 'bash'],
    [{}, 'Permission request'],
    // a kind of tool, which the host gives where the agent named no tool, is said in words
    [{ toolName: 'edit', title: 'Write notes.txt', preview: 'Write notes.txt' }, 'Modifica: Write notes.txt'],
    [{ toolName: 'execute', title: 'Run the tests' }, 'Esecuzione di un comando'],
    [{ toolName: 'tool', title: 'Write notes.txt' }, 'Write notes.txt'],
    // the host's English title for a request the agent gave none is not the agent's
    [{ toolName: 'tool', title: 'Tool permission' }, 'Permission request'],
  ])('%j', (over, expected) => {
    const words: Record<string, string> = { edit: 'Modifica', execute: 'Esecuzione di un comando' };
    expect(permissionSummary(request(over), 'Permission request', (kind) => words[kind] ?? `<${kind}>`)).toBe(expected);
  });
});

describe('time-outs', () => {
  it('counts from the first showing, whatever happened since', () => {
    expect(secondsLeft(30, 0, 20_000)).toBe(10);
    expect(secondsLeft(30, 0, 20_100)).toBe(10);
    expect(secondsLeft(30, 0, 45_000)).toBe(0);
  });
});

describe('question answers', () => {
  const questions = [
    { id: 'q1', question: ' Which files? ', multiSelect: true, options: [{ id: 'a', label: 'src' }, { id: 'b', label: 'tests' }, { id: 'c' }] },
    { id: 'q2', question: '', options: [] },
  ];

  it('keeps Submit disabled until every question has an answer', () => {
    expect(canSubmit(questions, { selected: { 0: ['a'] }, free: {} })).toBe(false);
    expect(canSubmit(questions, { selected: { 0: ['a'] }, free: { 1: '   ' } })).toBe(false);
    expect(canSubmit(questions, { selected: { 0: ['a'] }, free: { 1: 'now' } })).toBe(true);
  });

  it('answers chosen labels joined by ", " (an id for a missing label) and trimmed free text', () => {
    expect(buildAnswers(questions, { selected: { 0: ['a', 'b', 'c'] }, free: { 1: ' later ' } })).toEqual({
      'Which files?': 'src, tests, c',
      q2: 'later',
    });
  });

  it('cuts the collapsed chip to 42 characters', () => {
    expect(chipText([{ question: 'q'.repeat(50) }], 'fallback')).toBe(`${'q'.repeat(41)}…`);
    expect(chipText([], 'fallback')).toBe('fallback');
  });
});

it('asks for a revision with the fixed text when the feedback is blank', () => {
  expect(planFeedback('  ')).toBe('Please revise the plan based on user feedback.');
  expect(planFeedback(' add tests ')).toBe('add tests');
});

describe('void gates', () => {
  it.each([
    ['a stop names its gate', { reason: 'user_stop', gates: [{ sessionId: 's1', rpcId: 3 }] }, ['s1']],
    [
      'an agent exit names its sessions',
      { reason: 'agent_exit', sessions: [{ sessionId: 's1', permissionRpcId: 1 }, { sessionId: 's2' }, 's1'] },
      ['s1', 's2'],
    ],
    ['nothing named', { reason: 'agent_exit' }, []],
  ])('%s', (_name, payload, expected) => {
    expect(invalidatedSessions(payload)).toEqual(expected);
  });
});

describe('permission title', () => {
  it.each([
    [{ title: 'Write notes.txt', toolName: 'edit' }, 'Write notes.txt'],
    // the host's title for a request the agent titled not: the tool, in words where it is a kind
    [{ title: 'Tool permission', toolName: 'edit' }, 'Modifica'],
    [{ title: 'Tool permission', toolName: 'bash' }, 'bash'],
    [{ title: 'Tool permission', toolName: 'tool' }, 'Permission request'],
    [{ toolName: 'execute' }, 'Esecuzione di un comando'],
    [{}, 'Permission request'],
  ])('%j', (over, expected) => {
    const words: Record<string, string> = { edit: 'Modifica', execute: 'Esecuzione di un comando' };
    expect(permissionTitle(request(over), 'Permission request', (kind) => words[kind] ?? `<${kind}>`)).toBe(expected);
  });
});
