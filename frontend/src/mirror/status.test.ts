import { describe, expect, it } from 'vitest';
import { clampClients, shownLink, type MirrorStatus } from './status';

const running: MirrorStatus = {
  running: true,
  publicUrl: 'http://127.0.0.1:5/t/tok/',
  localPort: 5,
  token: 'tok',
  tokenTail: 'tok',
  clients: 0,
  maxClients: 4,
  phase: 'local',
  error: null,
  readOnly: true,
  allowLan: false,
  lanUrl: null,
};

describe('the mirror link', () => {
  it.each([
    ['stopped', { ...running, running: false }, null],
    ['local', running, 'http://127.0.0.1:5/t/tok/'],
    ['on the LAN', { ...running, allowLan: true, lanUrl: 'http://10.0.0.2:5/t/tok/' }, 'http://10.0.0.2:5/t/tok/'],
    [
      'tunnelled while on the LAN',
      { ...running, phase: 'live' as const, allowLan: true, lanUrl: 'http://10.0.0.2:5/t/tok/', publicUrl: 'https://x/t/tok/' },
      'https://x/t/tok/',
    ],
  ])('%s', (_name, status, link) => {
    expect(shownLink(status)).toBe(link);
  });

  it.each([
    [0, 1],
    [17, 16],
    [3.6, 4],
    [Number.NaN, 4],
  ])('client limit %s becomes %s', (input, output) => {
    expect(clampClients(input)).toBe(output);
  });
});
