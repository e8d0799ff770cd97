import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasHost, invoke, isDesktopHost, isDesktopShell, isMirrorClient, listen, pageServerPath, resubscribeDelayMs, windowLabel } from './index';

function fakeWindow(fields: Record<string, unknown>, pathname = '/') {
  vi.stubGlobal('window', { location: { pathname, protocol: 'http:', host: 'h' }, ...fields });
}

afterEach(() => vi.unstubAllGlobals());

describe('host detection', () => {
  it.each([
    ['no host', {}, '/', [false, false, false, false]],
    ['mirror token injected', { __MIRROR__: { token: 'abc', protocol: 1 } }, '/', [false, true, false, true]],
    ['mirror token only in the path', {}, '/t/abc/', [false, true, false, true]],
    ['empty injected token, plain path', { __MIRROR__: { token: '' } }, '/index.html', [false, false, false, false]],
    ['desktop shell', { __VORREL_INTERNALS__: { invoke: vi.fn(), listen: vi.fn() } }, '/', [true, false, true, true]],
    [
      'desktop shell wins over a mirror token',
      { __VORREL_INTERNALS__: { invoke: vi.fn(), listen: vi.fn() }, __MIRROR__: { token: 'abc' } },
      '/t/abc/',
      [true, false, true, true],
    ],
  ])('%s', (_name, fields, path, expected) => {
    fakeWindow(fields, path);
    expect([isDesktopShell(), isMirrorClient(), isDesktopHost(), hasHost()]).toEqual(expected);
  });

  it.each([
    ['a mirror client asks under its token', { __MIRROR__: { token: 'a-b_c' } }, '/t/a-b_c/', '/t/a-b_c/__vorrel/media/x'],
    ['the token from the path', {}, '/t/abc/', '/t/abc/__vorrel/media/x'],
    ['the page server itself', { __VORREL_INTERNALS__: { invoke: vi.fn(), listen: vi.fn() } }, '/', '/__vorrel/media/x'],
  ])('the page server path: %s', (_name, fields, path, expected) => {
    fakeWindow(fields, path);
    expect(pageServerPath('/__vorrel/media/x')).toBe(expected);
  });
});

describe('desktop transport', () => {
  it('passes calls through and turns a rejected text into an error with that text', async () => {
    const shellInvoke = vi.fn().mockResolvedValueOnce([1]).mockRejectedValueOnce('session not found');
    fakeWindow({ __VORREL_INTERNALS__: { invoke: shellInvoke, listen: vi.fn(), label: 'session-s1' } });
    expect(await invoke('sessions_list')).toEqual([1]);
    await expect(invoke('session_messages', { id: 'x' })).rejects.toThrow('session not found');
    expect(shellInvoke.mock.calls).toEqual([
      ['sessions_list', {}],
      ['session_messages', { id: 'x' }],
    ]);
    expect(windowLabel()).toBe('session-s1');
  });

  it('unsubscribes a listener whose subscription resolves after the page stopped it', async () => {
    const unlisten = vi.fn();
    let resolve!: (fn: () => void) => void;
    const shellListen = vi.fn(() => new Promise<() => void>((r) => (resolve = r)));
    fakeWindow({ __VORREL_INTERNALS__: { invoke: vi.fn(), listen: shellListen } });
    const stop = listen('session://stream', () => {});
    stop();
    resolve(unlisten);
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('subscriptions that fail', () => {
  it.each([
    [0, 250],
    [1, 500],
    [3, 2000],
    [4, 4000],
    [9, 4000],
  ])('wait after attempt %d: %d ms, never above 5 s', (attempt, ms) => {
    expect(resubscribeDelayMs(attempt)).toBe(ms);
  });

  it('subscribes again after a failure, warning on the first only, until the page stops it', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const unlisten = vi.fn();
    const shellListen = vi
      .fn()
      .mockRejectedValueOnce(new Error('bus not ready'))
      .mockRejectedValueOnce(new Error('bus not ready'))
      .mockResolvedValue(unlisten);
    fakeWindow({ __VORREL_INTERNALS__: { invoke: vi.fn(), listen: shellListen }, setTimeout, clearTimeout });
    const stop = listen('session://state', () => {});
    await vi.advanceTimersByTimeAsync(250 + 500);
    expect(shellListen).toHaveBeenCalledTimes(3);
    expect(warn).toHaveBeenCalledTimes(1);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
    warn.mockRestore();
    vi.useRealTimers();
  });
});

describe('outside any host', () => {
  it('gives a do-nothing unsubscribe function', () => {
    fakeWindow({});
    const stop = listen('session://stream', () => {});
    expect(stop).toBeTypeOf('function');
    expect(() => stop()).not.toThrow();
  });
});

describe('typed calls', () => {
  it('types arguments and answers from the contract (checked by tsc, run against a stub shell)', async () => {
    const calls: [string, unknown][] = [];
    fakeWindow({
      __VORREL_INTERNALS__: {
        invoke: (command: string, args: unknown) => {
          calls.push([command, args]);
          return Promise.resolve({ sessionId: null, state: 'idle' });
        },
        listen: vi.fn(),
      },
    });
    // the answer is the declared result: no type argument needed
    const state = await invoke('session_get_state');
    const word: string = state.state;
    expect(word).toBe('idle');
    await invoke('session_rename', { id: 'a', title: 'b' });
    // @ts-expect-error a key the command does not read
    await invoke('session_rename', { id: 'a', title: 'b', name: 'c' });
    // @ts-expect-error a value of another type than the host reads
    await invoke('session_rename', { id: 'a', title: 7 });
    // @ts-expect-error a required key left out
    await invoke('session_rename', { id: 'a' });
    // @ts-expect-error a command without arguments is given one
    await invoke('session_get_state', { sessionId: 'a' });
    expect(calls.map(([c]) => c)).toEqual(['session_get_state', 'session_rename', 'session_rename', 'session_rename', 'session_rename', 'session_get_state']);
  });
});
