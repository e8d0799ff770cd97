import { describe, expect, it } from 'vitest';
import { clampClients, phoneLink, shownLink, tunnelNote, type MirrorStatus } from './status';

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
    ['local', running, null],
    ['local by name', { ...running, publicUrl: 'http://localhost:5/t/tok/' }, null],
    ['local over IPv6', { ...running, publicUrl: 'http://[::1]:5/t/tok/' }, null],
    ['on the LAN', { ...running, allowLan: true, lanUrl: 'http://192.168.1.20:5/t/tok/' }, 'http://192.168.1.20:5/t/tok/'],
    ['tunnelled', { ...running, phase: 'live' as const, publicUrl: 'https://x/t/tok/' }, 'https://x/t/tok/'],
  ])('a phone opens the %s link: %s', (_name, status, link) => {
    expect(phoneLink(status)).toBe(link);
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

describe('the tunnel note', () => {
  const noProgram =
    'cloudflared not found on PATH and Docker CLI is unavailable — install cloudflared, or install/start Docker Desktop, or set VORREL_MIRROR_NO_TUNNEL=1';
  const daemon = 'cloudflared not found on PATH and Docker daemon is unavailable — start Docker Desktop and retry, or set VORREL_MIRROR_NO_TUNNEL=1';
  it.each([
    ['no tunnel program', { ...running, phase: 'error' as const, error: noProgram }, { kind: 'no_program' }],
    ['docker not running', { ...running, phase: 'error' as const, error: daemon }, { kind: 'docker_down' }],
    ['docker not answering', { ...running, phase: 'error' as const, error: 'cloudflared not found on PATH and Docker daemon check timed out — start Docker Desktop and retry, or set VORREL_MIRROR_NO_TUNNEL=1' }, { kind: 'docker_down' }],
    ['no pinned image', { ...running, phase: 'error' as const, error: 'cloudflared not found on PATH and no pinned Docker image — set VORREL_MIRROR_CLOUDFLARED_IMAGE to name@sha256:…, or set VORREL_MIRROR_NO_TUNNEL=1' }, { kind: 'docker_image' }],
    ['a tunnel that would not start', { ...running, phase: 'error' as const, error: 'cloudflared exited: quota' }, { kind: 'failed', error: 'cloudflared exited: quota' }],
    ['the tunnel died', { ...running, phase: 'tunnel_dead' as const, error: 'cloudflared tunnel process exited' }, { kind: 'failed', error: 'cloudflared tunnel process exited' }],
    ['local by choice', running, null],
    ['live', { ...running, phase: 'live' as const }, null],
    ['stopped', { ...running, running: false, phase: 'stopped' as const }, null],
  ])('%s', (_name, status, note) => {
    expect(tunnelNote(status)).toEqual(note);
  });
});
