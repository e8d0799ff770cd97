import { afterEach, describe, expect, it, vi } from 'vitest';
import { projectsList, sessionConnect, sessionGetState, sessionsList } from './session';
import { invoke } from '../host';

const timers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

afterEach(() => {
  vi.useRealTimers();
});

describe('outside any host', () => {
  it('answers the start-up calls with stand-by values', async () => {
    expect(await projectsList()).toEqual([]);
    expect(await sessionsList()).toEqual([]);
    expect(await sessionGetState()).toMatchObject({ state: 'idle', backend: 'browser', sessionId: null });
    expect(await sessionConnect({ sessionId: 's1' })).toMatchObject({ backend: 'browser', sessionId: 's1' });
  });

  it('fails other calls naming the command', async () => {
    await expect(invoke('git_status')).rejects.toThrow('git_status: the desktop host is required');
  });
});

describe('sessionConnect', () => {
  it('sends every key, null when absent, with the SSH alias trimmed', async () => {
    const call = vi.fn().mockResolvedValue({ state: 'ready' });
    await sessionConnect({ sessionId: 's1', sshAlias: '  box  ' }, call, timers, () => true);
    await sessionConnect({ projectPath: '/p', sshAlias: '   ' }, call, timers, () => true);
    expect(call.mock.calls).toEqual([
      [{ projectPath: null, sessionId: 's1', mode: null, sshAlias: 'box' }],
      [{ projectPath: '/p', sessionId: null, mode: null, sshAlias: null }],
    ]);
  });

  it('gives up after 100 s with CONNECT_FAILED', async () => {
    vi.useFakeTimers();
    const call = () => new Promise<never>(() => {});
    const result = sessionConnect({ sessionId: 's1' }, call, timers, () => true).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(((await result) as Error).message).toBe('CONNECT_FAILED: connect timed out after 100s');
  });
});
