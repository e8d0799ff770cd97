import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostLink, probeDelayMs, type LinkState, type Reach } from './link';

interface Ping {
  resolve(): void;
  reject(e: unknown): void;
}

function setup() {
  const pings: Ping[] = [];
  const changes: LinkState[] = [];
  const link = new HostLink({
    ping: () => new Promise<void>((resolve, reject) => pings.push({ resolve, reject })),
    onChange: (s) => changes.push(s),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    intervalMs: 3000,
    answerMs: 2000,
  });
  link.start();
  return { link, pings, changes };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('the link to the host', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stays up while heartbeats answer', async () => {
    const { pings, changes } = setup();
    await vi.advanceTimersByTimeAsync(3000);
    pings[0]!.resolve();
    await vi.advanceTimersByTimeAsync(3000);
    expect(pings).toHaveLength(2);
    expect(changes).toEqual([]);
  });

  it('goes down on an unanswered heartbeat and up when that one finally answers', async () => {
    const { link, pings, changes } = setup();
    await vi.advanceTimersByTimeAsync(3000 + 2000);
    expect(link.state).toBe('down');
    // while the first probe waits no second one piles up
    await vi.advanceTimersByTimeAsync(20_000);
    expect(pings).toHaveLength(1);
    pings[0]!.resolve();
    await settle();
    expect(changes).toEqual(['down', 'up']);
  });

  it('probes again with a growing wait, at most 5 s, while the socket keeps closing', async () => {
    const { link, pings } = setup();
    link.failed(new Error('host connection closed'));
    expect(link.state).toBe('down');
    const gaps: number[] = [];
    for (let i = 0; i < 6; i += 1) {
      const before = pings.length;
      let waited = 0;
      while (pings.length === before) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      gaps.push(waited);
      pings[pings.length - 1]!.reject('host connection closed');
      await settle();
    }
    expect(gaps).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
    pings.length = 0;
    await vi.advanceTimersByTimeAsync(5000);
    pings[0]!.resolve();
    await settle();
    expect(link.state).toBe('up');
  });

  it('counts an error answer as a host that is there', async () => {
    const { link, pings, changes } = setup();
    await vi.advanceTimersByTimeAsync(3000);
    pings[0]!.reject(new Error('Command x not found'));
    await settle();
    expect(link.state).toBe('up');
    expect(changes).toEqual([]);
    link.failed(new Error('some other failure'));
    expect(link.state).toBe('up');
  });

  it('while the host is gone asks what answers at its address, and forgets it once the host is back', async () => {
    const answers: Reach[] = ['silent', 'stranger', 'stranger'];
    const heard: [Reach, number][] = [];
    let asks = 0;
    const pings: Ping[] = [];
    const link = new HostLink({
      ping: () => new Promise<void>((resolve, reject) => pings.push({ resolve, reject })),
      onChange: () => undefined,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      recognise: () => Promise.resolve(answers[asks++] ?? 'silent'),
      onReach: (r, n) => heard.push([r, n]),
      recogniseMs: 1000,
    });
    link.start();
    await vi.advanceTimersByTimeAsync(2900);
    expect(asks).toBe(0);
    link.failed(new Error('host connection closed'));
    await vi.advanceTimersByTimeAsync(3000);
    expect(heard).toEqual([
      ['silent', 1],
      ['stranger', 2],
      ['stranger', 3],
    ]);
    pings[pings.length - 1]!.resolve();
    await settle();
    expect(link.state).toBe('up');
    expect(heard.at(-1)).toEqual(['known', 0]);
    const asked = asks;
    await vi.advanceTimersByTimeAsync(2500);
    expect(asks).toBe(asked);
    link.stop();
  });

  it('caps the wait at 5 s', () => {
    expect([0, 1, 2, 3, 4, 9].map(probeDelayMs)).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
  });
});
