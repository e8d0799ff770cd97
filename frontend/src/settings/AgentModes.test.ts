import { describe, expect, it } from 'vitest';
import type { LeaderInfo, ServeStatus } from '../host/contract';
import { leaderInfoNote, serveNote } from './AgentModes';

const info: LeaderInfo = {
  pid: 41,
  socketPath: '/run/leader.sock',
  lockPath: null,
  version: '1.4.0',
  protocolVersion: '2',
  classification: 'current',
  uptimeMs: 5000,
  activeToolCalls: 0,
  wsUrlSuffix: null,
  unsupported: false,
};

describe('leaderInfoNote', () => {
  it.each<[string, LeaderInfo, ReturnType<typeof leaderInfoNote>]>([
    ['tells what the leader is and its version', info, { kind: 'ok', text: 'current · 1.4.0' }],
    [
      'says why the details could not be read',
      { ...info, pid: null, version: null, classification: null, unsupported: true, error: 'Vorrel Build CLI not found' },
      { kind: 'error', text: 'Vorrel Build CLI not found' },
    ],
  ])('%s', (_, answer, note) => expect(leaderInfoNote(answer)).toEqual(note));
});

describe('serveNote', () => {
  const base: ServeStatus = {
    state: 'stopped',
    bind: '127.0.0.1:2419',
    pid: null,
    trackedPid: null,
    portOpen: false,
    cliFound: true,
    cliSupportsServe: true,
    cliSupportsRemote: true,
    message: null,
  };
  const t = ((key: string, params?: Record<string, unknown>) => `${key}${params ? ` ${JSON.stringify(params)}` : ''}`) as never;
  it.each<[string, Partial<ServeStatus>, string | null]>([
    ['a port another server holds', { state: 'running', portOpen: true, message: 'Port 127.0.0.1:2419 is open (external serve or other process).' }, 'modes.serveExternal {"bind":"127.0.0.1:2419"}'],
    ['the remote upstream left unchecked', { state: 'running', portOpen: true, trackedPid: 7, pid: 7, remote: 'wss://up.example', message: 'Health check probes local bind TCP only' }, 'modes.serveRemoteNotProbed'],
    ['the CLI not found', { state: 'error', cliFound: false, message: 'Vorrel Build CLI not found.' }, 'modes.serveCliMissing'],
    ['a server of its own, running', { state: 'running', portOpen: true, trackedPid: 7, pid: 7 }, null],
    ['nothing running', {}, null],
    ["the CLI's own reason for not serving", { state: 'unsupported', cliSupportsServe: false, message: 'probe failed: exit 2' }, 'probe failed: exit 2'],
  ])('says %s in words of the page', (_what, over, expected) => {
    expect(serveNote(t, { ...base, ...over })).toBe(expected);
  });
});
