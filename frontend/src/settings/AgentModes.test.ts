import { describe, expect, it } from 'vitest';
import type { LeaderInfo } from '../host/contract';
import { leaderInfoNote } from './AgentModes';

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
