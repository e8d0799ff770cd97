import { describe, expect, it, vi } from 'vitest';
import { CONNECTION_CLOSED, socketUrl, startTransport, type PageSocket, type TransportEnv } from './pageSocket';
import { scriptWindowToken } from './headless';

class FakeSocket implements PageSocket {
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  close() {
    this.readyState = 3;
    this.onclose?.();
  }
  receive(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  requests() {
    return this.sent.map((text) => JSON.parse(text) as { id: number; method: string; params: unknown });
  }
}

function setup(windowToken = '', protocol = 'http:') {
  const sockets: FakeSocket[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const env = {
    location: { protocol, host: '127.0.0.1:4321' },
    openSocket: (url: string) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    fetchResume: vi.fn(() => Promise.resolve()),
    setTimeout: (run: () => void, ms: number) => {
      timers.push({ run, ms });
    },
    setZoom: vi.fn(),
    setTitle: vi.fn(),
  } satisfies TransportEnv;
  const dispatch = vi.fn();
  const bytes = vi.fn((b64: string) => new TextEncoder().encode(atob(b64)).buffer);
  const transport = startTransport({ dispatch, bytes, windowToken, env });
  const last = () => sockets[sockets.length - 1]!;
  return { transport, sockets, timers, env, dispatch, bytes, last };
}

describe('page transport', () => {
  it.each([
    ['the main window', 'http:', '', 'ws://127.0.0.1:4321/__vorrel/ws'],
    ["another window's token, escaped", 'http:', 'a b&c', 'ws://127.0.0.1:4321/__vorrel/ws?window=a%20b%26c'],
    ['a secure page', 'https:', '', 'wss://127.0.0.1:4321/__vorrel/ws'],
  ])('opens the page socket of %s', (_, protocol, token, url) => {
    expect(socketUrl({ protocol, host: '127.0.0.1:4321' }, token)).toBe(url);
    expect(setup(token, protocol).sockets[0]!.url).toBe(url);
  });

  it('frames each call with its own id and settles it by the answer that names that id', async () => {
    const { transport, last } = setup();
    last().open();
    const first = transport.post('probe_cli', { a: 1 });
    const second = transport.post('list_sessions', {});
    expect(last().sent).toEqual([
      '{"id":1,"type":"req","method":"probe_cli","params":{"a":1}}',
      '{"id":2,"type":"req","method":"list_sessions","params":{}}',
    ]);
    // Answers in another order than the calls, one for no call at all, one that is no JSON.
    last().receive({ type: 'res', id: 7, ok: true, result: 'nobody' });
    last().receive('not json');
    last().receive('null');
    last().receive({ type: 'res', id: 2, ok: false, error: 'no such session' });
    last().receive({ type: 'res', id: 1, ok: true, result: { found: true } });
    await expect(second).rejects.toBe('no such session');
    await expect(first).resolves.toEqual({ found: true });
    // A second answer to a settled call changes nothing.
    last().receive({ type: 'res', id: 1, ok: false, error: 'late' });
  });

  it('hands byte answers over as bytes', async () => {
    const { transport, last, bytes } = setup();
    last().open();
    const call = transport.post('read_file_bytes', { path: '/x' });
    last().receive({ type: 'res', id: 1, ok: true, result: null, bytes: btoa('hi') });
    const answer = await call;
    expect(bytes).toHaveBeenCalledWith(btoa('hi'));
    expect(new TextDecoder().decode(answer as ArrayBuffer)).toBe('hi');
  });

  it('dispatches events and applies zoom and title frames', () => {
    const { last, dispatch, env } = setup();
    last().open();
    last().receive({ type: 'event', name: 'session-update', payload: { id: 's1' } });
    last().receive({ type: 'zoom', value: 1.25 });
    last().receive({ type: 'title', value: 'Vorrel — chat' });
    last().receive({ type: 'other', value: 1 });
    expect(dispatch).toHaveBeenCalledExactlyOnceWith('session-update', { id: 's1' });
    expect(env.setZoom).toHaveBeenCalledWith('1.25');
    expect(env.setTitle).toHaveBeenCalledWith('Vorrel — chat');
  });

  it('holds calls made before the socket opens and sends them in order once it does', () => {
    const { transport, last } = setup();
    void transport.post('a', {});
    void transport.post('b', { x: 1 });
    expect(last().sent).toEqual([]);
    last().open();
    expect(last().requests().map((r) => r.method)).toEqual(['a', 'b']);
  });

  it('fails the open calls when the socket closes, reconnects with a growing pause and resumes', async () => {
    const { transport, sockets, timers, env, last } = setup();
    last().open();
    const open = transport.post('session_send', { text: 'hi' });
    last().close();
    await expect(open).rejects.toBe(CONNECTION_CLOSED);
    expect(timers.map((t) => t.ms)).toEqual([400]);
    // Attempts that fail wait longer each time, up to five seconds.
    for (let i = 0; i < 6; i++) {
      timers[timers.length - 1]!.run();
      last().close();
    }
    expect(timers.map((t) => t.ms)).toEqual([400, 800, 1600, 3200, 5000, 5000, 5000]);
    expect(env.fetchResume).not.toHaveBeenCalled();
    timers[timers.length - 1]!.run();
    last().open();
    // Back: the page asks for this launch's cookies, and the pause starts over.
    expect(env.fetchResume).toHaveBeenCalledExactlyOnceWith('/__vorrel/resume');
    expect(sockets).toHaveLength(8);
    last().close();
    expect(timers[timers.length - 1]!.ms).toBe(400);
    // The first connection of a page asks for no cookies.
    const fresh = setup();
    fresh.last().open();
    expect(fresh.env.fetchResume).not.toHaveBeenCalled();
  });

  it('never sends a call that already failed with the connection', async () => {
    const { transport, timers, last } = setup();
    const early = transport.post('session_send', { text: 'hi' });
    last().close();
    await expect(early).rejects.toBe(CONNECTION_CLOSED);
    timers[0]!.run();
    const later = transport.post('list_sessions', {});
    last().open();
    expect(last().requests().map((r) => r.method)).toEqual(['list_sessions']);
    last().receive({ type: 'res', id: 2, ok: true, result: [] });
    await expect(later).resolves.toEqual([]);
  });

  it('goes on when the resume request fails', async () => {
    const { last, env, transport, timers } = setup();
    env.fetchResume.mockImplementation(() => Promise.reject(new Error('offline')));
    last().open();
    last().close();
    timers[0]!.run();
    last().open();
    expect(env.fetchResume).toHaveBeenCalledOnce();
    const call = transport.post('x', {});
    last().receive({ type: 'res', id: 1, ok: true, result: 'fine' });
    await expect(call).resolves.toBe('fine');
  });

  it.each([
    ['a window token', { src: 'http://127.0.0.1:1/__vorrel/init.js?window=abc' }, 'abc'],
    ['none in the address', { src: 'http://127.0.0.1:1/__vorrel/init.js' }, ''],
    ['a window token with the script in the document', { src: '', dataset: { window: 'abc' } }, 'abc'],
    ['none with the script in the document', { src: '', dataset: {} }, ''],
    ['no current script', null, ''],
    ['an address that is no URL', { src: '' }, ''],
  ])("reads the window's token the script carries: %s", (_, script, token) => {
    expect(scriptWindowToken(script)).toBe(token);
  });
});
