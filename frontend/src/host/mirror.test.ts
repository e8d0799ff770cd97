import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from './errors';
import { MirrorClient, defaultRequestId, mirrorSocketUrl, type MirrorLink, type SocketLike } from './mirror';
import { tokenFromPath } from './index';

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  sent: Record<string, unknown>[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  lastRequest() {
    return this.sent[this.sent.length - 1]!;
  }
}

type Answer = 'live' | 'gone' | 'unreachable';

function setup(token: string | null = 'tok/1', probe?: () => Promise<Answer>) {
  const sockets: FakeSocket[] = [];
  const warn = vi.fn();
  let n = 0;
  const client = new MirrorClient({
    token: () => token,
    protocol: 'https:',
    host: 'mirror.test:8443',
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    randomId: () => `id-${++n}`,
    warn,
    probe,
  });
  return { client, sockets, warn };
}

async function rejection(promise: Promise<unknown>): Promise<HostError> {
  try {
    await promise;
  } catch (error) {
    return error as HostError;
  }
  throw new Error('expected a rejection');
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('MirrorClient', () => {
  it('answers a command outside the mirror table locally, with no connection, and names it in the console', async () => {
    const { client, sockets, warn } = setup();
    const error = await rejection(client.invoke('git_status', { projectPath: '/p' }));
    expect(error.message).toBe('UNSUPPORTED: git_status');
    expect(error.code).toBe('UNSUPPORTED');
    expect(sockets).toHaveLength(0);
    // the phone's walk of its controls hears the calls of a control left offered there
    expect(warn).toHaveBeenCalledWith('mirror: git_status is not served to a mirror client');
  });

  it('connects lazily and sends a request frame with the mirror method', async () => {
    const { client, sockets } = setup();
    expect(sockets).toHaveLength(0);
    const call = client.invoke('sessions_list');
    expect(sockets).toHaveLength(1);
    expect(sockets[0]!.url).toBe('wss://mirror.test:8443/t/tok%2F1/ws');
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets[0]!.lastRequest()).toEqual({ id: 'id-1', type: 'req', method: 'sessions.list', params: {} });
    sockets[0]!.receive({ type: 'res', id: 'id-1', ok: true, result: [{ id: 's1' }] });
    await expect(call).resolves.toEqual([{ id: 's1' }]);
  });

  it.each([
    [{ error: 'session not found', code: 'NOT_READY' }, 'session not found', 'NOT_READY'],
    [{ code: 'BAD_PARAMS' }, 'BAD_PARAMS', 'BAD_PARAMS'],
    [{}, 'mirror RPC failed', 'HOST_ERROR'],
    [{ error: 'boom' }, 'boom', 'HOST_ERROR'],
  ])('turns a failed response %o into an error', async (fields, text, code) => {
    const { client, sockets } = setup();
    const call = client.invoke('session_send', { text: 'hi' });
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    const { id } = sockets[0]!.lastRequest();
    sockets[0]!.receive({ type: 'res', id, ok: false, ...fields });
    const error = await rejection(call);
    expect([error.message, error.code]).toEqual([text, code]);
  });

  it('ignores non-JSON frames and unknown ids, and stores the hello record', async () => {
    const { client, sockets, warn } = setup();
    const hellos: unknown[] = [];
    client.listen('mirror://hello', (p) => hellos.push(p));
    const call = client.invoke('projects_list');
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.receive('not json {');
    expect(warn).toHaveBeenCalledTimes(1);
    sockets[0]!.receive({ type: 'res', id: 'nobody', ok: true, result: 1 });
    sockets[0]!.receive({ type: 'event', name: 'mirror://hello', payload: { readOnly: true } });
    expect(client.hello).toEqual({ readOnly: true });
    expect(hellos).toEqual([{ readOnly: true }]);
    sockets[0]!.receive({ type: 'res', id: 'id-1', ok: true });
    await expect(call).resolves.toBeNull();
  });

  it('follows the read-only flag of the hello and of each change of write access', async () => {
    const { client, sockets } = setup();
    const seen: boolean[] = [];
    client.watchReadOnly(() => seen.push(client.readOnly));
    client.listen('mirror://access', () => {});
    sockets[0]!.open();
    expect(client.readOnly).toBe(false);
    const frames: [string, unknown][] = [
      ['mirror://hello', { protocol: 1, readOnly: true }],
      ['mirror://access', { readOnly: true }],
      ['mirror://access', { readOnly: false }],
      ['mirror://access', { readOnly: 'yes' }],
      ['mirror://access', { readOnly: true }],
      ['mirror://hello', { protocol: 1, readOnly: false }],
    ];
    for (const [name, payload] of frames) sockets[0]!.receive({ type: 'event', name, payload });
    // one call a change; anything but true lets the link write, as the host decides
    expect(seen).toEqual([true, false, true, false]);
  });

  it('fails waiting calls on close, reconnects after 400 ms and reports resumed', async () => {
    const { client, sockets } = setup();
    const reconnected: unknown[] = [];
    client.listen('mirror://reconnected', (p) => reconnected.push(p));
    sockets[0]!.open();
    sockets[0]!.receive({ type: 'event', name: 'mirror://hello', payload: {} });
    const call = client.invoke('session_stop');
    await vi.advanceTimersByTimeAsync(0);
    sockets[0]!.close();
    expect((await rejection(call)).message).toBe('mirror websocket closed');
    await vi.advanceTimersByTimeAsync(399);
    expect(sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(2);
    sockets[1]!.open();
    expect(reconnected).toEqual([{ resumed: false }, { resumed: true }]);
  });

  it('is away from the close of an open socket until the next one opens, so the page reads again', async () => {
    const { client, sockets } = setup();
    const seen: MirrorLink[] = [];
    client.watchLink((link) => seen.push(link));
    client.listen('session://stream', () => {});
    sockets[0]!.open();
    expect([client.link, seen]).toEqual(['up', []]);
    sockets[0]!.close();
    expect(client.link).toBe('away');
    await vi.advanceTimersByTimeAsync(400);
    sockets[1]!.close(); // one attempt refused: still away, not ended
    await vi.advanceTimersByTimeAsync(400);
    sockets[2]!.open();
    expect([client.link, seen]).toEqual(['up', ['away', 'up']]);
    // the page closing the client is no break of the link
    client.close();
    expect(seen).toEqual(['away', 'up']);
  });

  it('lets a call made while reconnecting wait, failing only at the 15 s connect limit', async () => {
    const { client, sockets } = setup();
    client.listen('session://stream', () => {});
    sockets[0]!.open();
    sockets[0]!.close();
    const call = client.invoke('sessions_list');
    const outcome = rejection(call);
    // every attempt is refused at once; the client keeps trying every 400 ms
    for (let elapsed = 0; elapsed < 14_900; elapsed += 400) {
      sockets[sockets.length - 1]!.close();
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(sockets.length).toBeGreaterThan(10);
    await vi.advanceTimersByTimeAsync(200);
    expect((await outcome).message).toBe('mirror websocket connect timeout');
  });

  it('closes a socket that opens after a newer attempt started', async () => {
    const { client, sockets } = setup();
    const first = client.invoke('sessions_list');
    const firstOutcome = rejection(first);
    await vi.advanceTimersByTimeAsync(15_000);
    expect((await firstOutcome).message).toBe('mirror websocket connect timeout');
    // the first attempt never opened in time and has been given up
    const second = client.invoke('projects_list');
    await vi.advanceTimersByTimeAsync(400);
    const newest = sockets[sockets.length - 1]!;
    expect(newest).not.toBe(sockets[0]);
    sockets[0]!.readyState = 1;
    sockets[0]!.onopen?.({});
    expect(sockets[0]!.closed).toBe(true);
    newest.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(newest.lastRequest().method).toBe('projects.list');
    newest.receive({ type: 'res', id: newest.lastRequest().id, ok: true, result: [] });
    await expect(second).resolves.toEqual([]);
  });

  it('fails with the RPC timeout when no response comes within 120 s', async () => {
    const { client, sockets } = setup();
    const call = rejection(client.invoke('session_messages', { id: 's1' }));
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(119_999);
    await vi.advanceTimersByTimeAsync(1);
    expect((await call).message).toBe('mirror RPC timeout: session.messages');
  });

  it('fails with "mirror token missing" when there is no token', async () => {
    const { client, sockets } = setup(null);
    expect((await rejection(client.invoke('sessions_list'))).message).toBe('mirror token missing');
    expect(sockets).toHaveLength(0);
  });

  it('does not reconnect once the page closed the client', async () => {
    const { client, sockets } = setup();
    const call = rejection(client.invoke('sessions_list'));
    sockets[0]!.open();
    await vi.advanceTimersByTimeAsync(0);
    client.close();
    expect((await call).message).toBe('mirror websocket closed');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sockets).toHaveLength(1);
    expect((await rejection(client.invoke('sessions_list'))).message).toBe('mirror websocket closed');
  });
});

describe('a link that ended', () => {
  // a link that worked, then two attempts refused
  async function refusedTwice(probe: () => Promise<Answer>) {
    const made = setup('tok', probe);
    const seen: MirrorLink[] = [];
    made.client.watchLink((link) => seen.push(link));
    made.client.listen('session://stream', () => {});
    made.sockets[0]!.open();
    made.sockets[0]!.close();
    const sent = made.client.invoke('session_send', { text: 'after the stop' });
    const call = rejection(sent);
    // a test whose call goes through in the end reads `sent`, not `call`
    call.catch(() => {});
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(400);
      made.sockets[made.sockets.length - 1]!.close();
    }
    await vi.advanceTimersByTimeAsync(0);
    return { ...made, seen, sent, call };
  }

  // The attempt planned before the probe answered fails; the next comes 3 s later, not sooner.
  async function slowAttempt(sockets: FakeSocket[]): Promise<FakeSocket> {
    await vi.advanceTimersByTimeAsync(400);
    sockets[sockets.length - 1]!.close();
    const before = sockets.length;
    await vi.advanceTimersByTimeAsync(2_999);
    expect(sockets).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets).toHaveLength(before + 1);
    return sockets[sockets.length - 1]!;
  }

  it('ends when the mirror refuses the link: a waiting call fails at once, later calls too', async () => {
    const { client, seen, call } = await refusedTwice(() => Promise.resolve('gone'));
    expect(seen).toEqual(['away', 'ended']);
    expect(client.ended).toBe(true);
    const error = await call;
    expect([error.message, error.code]).toEqual(['mirror link ended', 'MIRROR_ENDED']);
    expect((await rejection(client.invoke('sessions_list'))).message).toBe('mirror link ended');
  });

  it.each([
    ['the health check cannot connect', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['the health check is answered by no mirror', () => Promise.resolve('unreachable' as const)],
  ])('has not ended while %s (the host restarts): it keeps trying and comes back', async (_name, probe) => {
    const { client, sockets, seen, sent } = await refusedTwice(probe);
    expect([client.link, seen]).toEqual(['away', ['away']]);
    const asked: number[] = [];
    client.watchUnanswered(() => asked.push(client.unansweredQuestions));
    expect(client.unansweredQuestions).toBe(1);
    // the client keeps trying, less often; a call waits for the link as while reconnecting
    await slowAttempt(sockets);
    const socket = await slowAttempt(sockets);
    expect(asked).toEqual([2]);
    socket.open();
    expect([client.link, seen]).toEqual(['up', ['away', 'up']]);
    // the questions left unanswered are counted again from the next time the link goes
    expect(asked).toEqual([2, 0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(socket.lastRequest().method).toBe('session.send');
    socket.receive({ type: 'res', id: socket.lastRequest().id, ok: true, result: 'sent' });
    await expect(sent).resolves.toBe('sent');
  });

  it('has not ended while the mirror still answers for it; comes back when a socket opens', async () => {
    let answer: Answer = 'live';
    const { client, sockets, seen, call } = await refusedTwice(() => Promise.resolve(answer));
    expect([client.ended, client.unansweredQuestions]).toEqual([false, 0]);
    answer = 'gone';
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(400);
      sockets[sockets.length - 1]!.close();
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(client.ended).toBe(true);
    expect((await call).message).toBe('mirror link ended');
    // the client keeps trying, less often, and a socket that opens brings the link back
    (await slowAttempt(sockets)).open();
    expect([client.ended, seen]).toEqual([false, ['away', 'ended', 'up']]);
  });
});

describe('mirror addressing', () => {
  it.each([
    ['https:', 'h:1', 'a b', 'wss://h:1/t/a%20b/ws'],
    ['http:', '127.0.0.1:9', 'x', 'ws://127.0.0.1:9/t/x/ws'],
  ])('%s %s %s', (protocol, host, token, url) => {
    expect(mirrorSocketUrl(protocol, host, token)).toBe(url);
  });

  it.each([
    ['/t/abc/', 'abc'],
    ['/t/abc', 'abc'],
    ['/t/a%2Fb/index.html', 'a/b'],
    ['/t/', null],
    ['/x/t/abc', null],
    ['/t/%E0%A4/', null],
  ])('token of path %s is %j', (path, token) => {
    expect(tokenFromPath(path)).toBe(token);
  });

  it('builds request ids as UUIDs, or "m-<ms>-<8 base-36>" without randomUUID', () => {
    expect(defaultRequestId()).toMatch(/^[0-9a-f-]{36}$/);
    const saved = globalThis.crypto;
    vi.stubGlobal('crypto', {});
    expect(defaultRequestId()).toMatch(/^m-\d+-[0-9a-z]{8}$/);
    vi.stubGlobal('crypto', saved);
  });
});
