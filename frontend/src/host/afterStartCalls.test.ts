import { afterEach, expect, it, vi } from 'vitest';
import { holdAfterStartCalls, invoke } from './index';

afterEach(() => vi.unstubAllGlobals());

// While the workbench starts, the calls no first view waits for wait for its start to settle and
// then go in the order they were made; every other call goes at once, and so does every call
// made once the start has settled.
it('holds only the calls made for after the start, and sends them in their order once it settles', async () => {
  const sent: string[] = [];
  vi.stubGlobal('window', {
    location: { pathname: '/', protocol: 'http:', host: 'h' },
    __VORREL_INTERNALS__: { invoke: vi.fn(async (c: string, a: { count?: number }) => void sent.push(c.startsWith('tray') && a.count !== undefined ? `${c} ${a.count}` : c)), listen: vi.fn() },
  });
  let settle = () => {};
  holdAfterStartCalls(new Promise<void>((r) => (settle = r)));

  const calls = [
    invoke('tray_set_busy_count', { count: 1 }),
    invoke('session_messages_page', { id: 's', start: null, count: 200 }),
    invoke('skills_list', { projectPath: null, sshAlias: null }),
    invoke('tray_set_busy_count', { count: 2 }),
    invoke('session_get_state'),
    // the chat list marks the chats that run or wait for the user from these at once
    invoke('sessions_runtime_states'),
  ];
  await new Promise((r) => setTimeout(r, 10));
  expect(sent).toEqual(['session_messages_page', 'session_get_state', 'sessions_runtime_states']);

  settle();
  await Promise.all(calls);
  expect(sent).toEqual(['session_messages_page', 'session_get_state', 'sessions_runtime_states', 'tray_set_busy_count 1', 'skills_list', 'tray_set_busy_count 2']);

  // settled: nothing waits any more
  await invoke('tray_refresh');
  expect(sent.at(-1)).toBe('tray_refresh');
});

it('a start that fails lets the held calls go too', async () => {
  const shellInvoke = vi.fn(async () => null);
  vi.stubGlobal('window', { location: { pathname: '/', protocol: 'http:', host: 'h' }, __VORREL_INTERNALS__: { invoke: shellInvoke, listen: vi.fn() } });
  holdAfterStartCalls(Promise.reject(new Error('gone')));
  await invoke('tray_refresh');
  expect(shellInvoke).toHaveBeenCalledWith('tray_refresh', {});
});
