import { describe, expect, it } from 'vitest';
import en from '../i18n/en';
import { ERROR_DECK, agentStderr, classifyError, type ErrorCode } from './errorDeck';

describe('classifyError', () => {
  it.each<[string, unknown, ErrorCode | null]>([
    ['a leading host code with a colon', 'CLI_TOO_OLD: unexpected argument --acp', 'CLI_TOO_OLD'],
    ['a bold host code line', '**SANDBOX_BLOCKED**\nsomething else', 'SANDBOX_BLOCKED'],
    ['a code inside an error object', { message: 'no live agent', code: 'CONNECT_FAILED' }, 'CONNECT_FAILED'],
    [
      "a code inside an error object whose message ends with the agent's output",
      { code: 'AGENT_CRASHED', message: 'initialize: Agent stream closed (EOF); stderr: fatal: config.toml is broken at line 3' },
      'AGENT_CRASHED',
    ],
    ['the connect limit of the page', 'CONNECT_FAILED: connect timed out after 100s', 'CONNECT_FAILED'],
    ['a turn time-out message', 'turn_timeout', 'TURN_TIMEOUT'],
    ['an rpc time-out of the prompt', 'rpc timeout waiting for session/prompt', 'TURN_TIMEOUT'],
    ['a wait measured in seconds', 'no reply after 300s', 'TURN_TIMEOUT'],
    ['a closed rpc channel', 'rpc channel closed', 'AGENT_DISCONNECTED'],
    ['a dropped stream', 'stream disconnected before completion', null],
    ['bubblewrap', 'bwrap: setting up uid map: Permission denied', 'SANDBOX_BLOCKED'],
    ['all included usage used', "You've used all of your included free usage", 'QUOTA_EXCEEDED'],
    ['429 with too many requests', 'HTTP 429: too many requests', 'RATE_LIMITED'],
    ['an untrusted folder', 'workspace is not trusted', 'WORKSPACE_UNTRUSTED'],
    ['a missing project', 'project not found at /x', 'PROJECT_MISSING'],
    ['an expired MCP grant', 'MCP server: invalid_grant, token expired', 'OAUTH_EXPIRED'],
    ['an MCP server asking for sign-in', 'mcp server github requires auth', 'MCP_AUTH_FAILED'],
    ['a rejected option', 'unknown permission option allow-x', 'PERMISSION_DENIED'],
    ['a missing binary', 'spawn vorrel: No such file or directory', 'CLI_NOT_FOUND'],
    ['a 401', 'provider answered 401 Unauthorized', 'AUTH_FAILED'],
    ['a bad key', 'Unauthorized: Incorrect API key provided', 'AUTH_API_KEY'],
    ['no auth context', 'authentication: no auth context for x_zentari_token_auth=none', 'AUTH_NO_CONTEXT'],
    ['a refused relay', 'fetch failed: ECONNREFUSED 127.0.0.1:9', 'NETWORK_PROVIDER'],
    ['busy agent slots', 'too many agent processes', 'PROCESS_LIMIT'],
    ['a failed attach', 'attach failed for session', 'CONNECT_FAILED'],
    ['a crash', 'agent exited with signal 11 (segfault)', 'AGENT_CRASHED'],
    ['a send through a watch-only mirror link', 'unsupported method: mirror is in read-only mode', 'MIRROR_READ_ONLY'],
    ['anything else', 'the moon is made of cheese', 'GENERIC'],
    ['a marker only in the agent output', 'odd failure\nstderr: 401 unauthorized', 'GENERIC'],
  ])('%s', (_, error, code) => {
    expect(classifyError(error).code).toBe(code);
  });

  it('refines an auth failure on a custom provider route', () => {
    expect(classifyError('401 unauthorized', { customProvider: true }).code).toBe('AUTH_CUSTOM_PROVIDER');
  });

  it('shows the first useful line of a text without markers, cut to 200 characters', () => {
    const long = 'x'.repeat(250);
    expect(classifyError(`\nconnection refused\n${long}`).detail).toBe(`${'x'.repeat(200)}…`);
    expect(classifyError('connection refused').detail).toBe('');
  });

  it('names the SSH host whose key was refused or that was out of reach', () => {
    const cases: [unknown, ErrorCode, string][] = [
      [
        { code: 'CONNECT_FAILED', message: 'the host key of SSH host devbox was refused: Host key verification failed.' },
        'SSH_HOST_KEY',
        'devbox',
      ],
      [
        'CONNECT_FAILED: could not reach SSH host build-01: ssh: connect to host 10.0.0.9 port 22: Connection timed out',
        'SSH_HOST_UNREACHABLE',
        'build-01',
      ],
      [{ code: 'CONNECT_FAILED', message: 'SSH host devbox refused the login: Permission denied (publickey).' }, 'SSH_HOST_UNREACHABLE', 'devbox'],
    ];
    for (const [error, code, host] of cases) expect(classifyError(error)).toEqual({ code, detail: host });
    const cause = (en as Record<string, string>)['error.deck.SSH_HOST_KEY.cause']!;
    expect(cause).toContain('{host}');
  });

  it('has catalogue texts and actions for all 25 codes', () => {
    const codes = Object.keys(ERROR_DECK) as ErrorCode[];
    expect(codes).toHaveLength(25);
    const catalogue = en as Record<string, string>;
    for (const code of codes) {
      expect(catalogue[`error.deck.${code}.problem`], code).toBeTruthy();
      expect(catalogue[`error.deck.${code}.cause`], code).toBeTruthy();
      for (const action of ERROR_DECK[code]) if (action) expect(catalogue[`error.action.${action}`], action).toBeTruthy();
    }
  });
});

describe('agentStderr', () => {
  it.each<[string, unknown, string]>([
    [
      'the tail of a crash state',
      { code: 'AGENT_CRASHED', message: 'initialize: agent exited; stderr: fatal: config.toml is broken at line 3' },
      'fatal: config.toml is broken at line 3',
    ],
    ['a send error text', 'AGENT_CRASHED: initialize: closed; stderr: warn | fatal: no home', 'warn | fatal: no home'],
    ['a text without a tail', 'CLI_NOT_FOUND: no agent', ''],
    ['an empty tail', 'AGENT_CRASHED: closed; stderr:  ', ''],
  ])('%s', (_name, source, want) => {
    expect(agentStderr(source)).toBe(want);
  });
});
