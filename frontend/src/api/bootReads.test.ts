import { afterEach, describe, expect, it } from 'vitest';
import { deferred } from '../testing/deferred';
import { BOOT_READ_FRESH_MS, bootAnswered, bootRead, dropBootReads, startBootReads } from './bootReads';

function started(now = 0) {
  const settings = deferred<unknown>();
  const projects = deferred<unknown>();
  const sessions = deferred<unknown>();
  startBootReads({ settings: () => settings.promise, projects: () => projects.promise, sessions: () => sessions.promise }, now);
  return { settings, projects, sessions };
}

afterEach(() => dropBootReads());

describe('the reads started at boot', () => {
  it('give every part that asks while they are fresh the same answer, and nothing after', async () => {
    const { settings } = started(0);
    const first = bootRead('settings', 10);
    expect(bootRead('settings', 20)).toBe(first);
    expect(bootAnswered('settings', 20)).toBeNull();
    settings.resolve({ theme: 'dark' });
    await expect(first!.answer).resolves.toEqual({ theme: 'dark' });
    expect(bootAnswered('settings', BOOT_READ_FRESH_MS)).toEqual({ value: { theme: 'dark' } });
    expect(bootAnswered('settings', BOOT_READ_FRESH_MS + 1)).toBeNull();
    expect(bootRead('settings', 0)).toBeNull();
  });

  it('leave a failed read to the part that waits for it: nothing counts as answered', async () => {
    const { projects } = started(0);
    projects.reject(new Error('host gone'));
    await expect(bootRead('projects', 1)!.answer).rejects.toThrow('host gone');
    expect(bootAnswered('projects', 1)).toBeNull();
  });

  it('are forgotten once dropped (the set-up screen came first)', async () => {
    const { sessions } = started(0);
    sessions.resolve([]);
    await sessions.promise;
    dropBootReads();
    expect(bootRead('sessions', 1)).toBeNull();
    expect(bootAnswered('sessions', 1)).toBeNull();
  });

  it('start nothing on a page without a host', () => {
    startBootReads();
    expect(bootRead('settings')).toBeNull();
  });
});
