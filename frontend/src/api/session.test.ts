import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/deferred';
import {
  journalReadsSettled,
  projectsList,
  readAhead,
  readSessionMessagesAhead,
  sessionConnect,
  sessionGetState,
  sessionReattach,
  sessionReconnect,
  sessionMessages,
  sessionMessagesFrom,
  sessionMessagesLast,
  FIRST_ROWS,
  sessionsList,
} from './session';
import { invoke } from '../host';
import { eventually } from '../testing/eventually';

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
    await expect(invoke('git_status', { projectPath: '/work/p' })).rejects.toThrow('git_status: the desktop host is required');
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

describe('sessionReconnect', () => {
  const calls = (liveId: string | null, state: 'ok' | 'fails' = 'ok') => {
    const seen: string[] = [];
    return {
      seen,
      calls: {
        state: () => (state === 'fails' ? Promise.reject(new Error('no host')) : Promise.resolve({ sessionId: liveId } as never)),
        reattach: () => Promise.resolve(void seen.push('reattach') as never),
        connect: (input: object) => Promise.resolve(void seen.push(`connect ${JSON.stringify(input)}`) as never),
      },
    };
  };

  it.each([
    ['the live chat is reattached with its own options', 's1', 's1', 'ok', ['reattach']],
    ['another chat is connected', 's2', 's1', 'ok', ['connect {"sessionId":"s2","projectPath":"/p"}']],
    ['a chat when no chat is live is connected', 's2', null, 'ok', ['connect {"sessionId":"s2","projectPath":"/p"}']],
    ['a new chat is connected, not the live one reattached', null, null, 'ok', ['connect {"sessionId":null,"projectPath":"/p"}']],
    ['the live state unreadable: a connect', 's1', 's1', 'fails', ['connect {"sessionId":"s1","projectPath":"/p"}']],
  ] as const)('%s', async (_, asked, live, state, expected) => {
    const { seen, calls: c } = calls(live, state);
    await sessionReconnect(asked, '/p', c, () => true);
    expect(seen).toEqual(expected);
  });

  it('bounds a reattach as a connect is bounded', async () => {
    vi.useFakeTimers();
    const result = sessionReattach(() => new Promise<never>(() => {}), timers).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(((await result) as Error).message).toBe('CONNECT_FAILED: connect timed out after 100s');
  });
});

describe('readAhead', () => {
  it('gives the answer to the first read of the same key while fresh, and to no later one', async () => {
    let now = 0;
    const ahead = readAhead<string>(3000, () => now);
    const read = vi.fn().mockResolvedValue('rows');
    ahead.start('s1', read);
    now = 2999;
    expect(await ahead.take('s1')).toBe('rows');
    expect(ahead.take('s1')).toBeNull();
    expect(read).toHaveBeenCalledTimes(1);
  });

  it('is dropped by a read of another key, and too old to take after its time', () => {
    let now = 0;
    const ahead = readAhead<string>(3000, () => now);
    ahead.start('s1', () => Promise.resolve('rows'));
    expect(ahead.take('s2')).toBeNull();
    expect(ahead.take('s1')).toBeNull();
    ahead.start('s1', () => Promise.resolve('rows'));
    now = 3001;
    expect(ahead.take('s1')).toBeNull();
  });

  it('hands an answer that has come to the first render that takes it, once', async () => {
    let now = 0;
    const ahead = readAhead<string>(3000, () => now);
    const answer = deferred<string>();
    ahead.start('s1', () => answer.promise);
    expect(ahead.takeAnswered('s1')).toBeNull();
    answer.resolve('rows');
    await answer.promise;
    expect(ahead.takeAnswered('s2')).toBeNull();
    expect(ahead.takeAnswered('s1')).toEqual({ rows: 'rows' });
    expect(ahead.takeAnswered('s1')).toBeNull();
    expect(ahead.take('s1')).toBeNull();
    ahead.start('s1', () => Promise.resolve('rows'));
    await Promise.resolve();
    now = 3001;
    expect(ahead.takeAnswered('s1')).toBeNull();
  });

  it('tells when its read has settled, failed or not', async () => {
    const ahead = readAhead<string>(3000, () => 0);
    await expect(ahead.settled()).resolves.toBeUndefined();
    const answer = deferred<string>();
    ahead.start('s1', () => answer.promise);
    let settled = false;
    void ahead.settled().then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    answer.reject(new Error('gone'));
    await eventually(() => expect(settled).toBe(true));
  });

  it('hands a failed read to the one who takes it', async () => {
    const ahead = readAhead<string>(3000, () => 0);
    ahead.start('s1', () => Promise.reject(new Error('gone')));
    await expect(ahead.take('s1')).rejects.toThrow('gone');
  });
});

describe('the journal read at start-up', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  function hostWith(invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
    vi.stubGlobal('window', { location: { pathname: '/', protocol: 'http:', host: 'h' }, __VORREL_INTERNALS__: { invoke, listen: vi.fn() } });
  }

  it('answers the first read of that chat\'s last rows without asking the host again', async () => {
    const invoke = vi.fn().mockResolvedValue([{ id: 'm1' }]);
    hostWith(invoke);
    readSessionMessagesAhead('s1');
    expect(await sessionMessagesLast('s1')).toEqual([{ id: 'm1' }]);
    expect(await sessionMessagesLast('s1')).toEqual([{ id: 'm1' }]);
    expect(invoke.mock.calls).toEqual([
      ['session_messages', { id: 's1', reconcile: null, last: FIRST_ROWS }],
      ['session_messages', { id: 's1', reconcile: null, last: FIRST_ROWS }],
    ]);
  });

  it('is not what a read of the whole journal gets, nor any read after that one', async () => {
    const invoke = vi.fn().mockResolvedValue([]);
    hostWith(invoke);
    readSessionMessagesAhead('s1');
    await sessionMessages('s1');
    await sessionMessagesLast('s1');
    expect(invoke.mock.calls.map((c) => c[1])).toEqual([
      { id: 's1', reconcile: null, last: FIRST_ROWS },
      { id: 's1', reconcile: null },
      { id: 's1', reconcile: null, last: FIRST_ROWS },
    ]);
  });

  it('is not what a read of the tail gets, which names where it starts', async () => {
    const invoke = vi.fn().mockResolvedValue([]);
    hostWith(invoke);
    readSessionMessagesAhead('s1');
    await sessionMessagesFrom('s1', 'm9');
    expect(invoke.mock.calls.map((c) => c[1])).toEqual([
      { id: 's1', reconcile: null, last: FIRST_ROWS },
      { id: 's1', reconcile: null, fromId: 'm9' },
    ]);
  });

  it('is not what a reconciling read gets', async () => {
    const invoke = vi.fn().mockResolvedValue([]);
    hostWith(invoke);
    readSessionMessagesAhead('s1');
    await sessionMessages('s1', true);
    expect(invoke.mock.calls.map((c) => c[1])).toEqual([
      { id: 's1', reconcile: null, last: FIRST_ROWS },
      { id: 's1', reconcile: true },
    ]);
  });

  it('holds back the reads that wait for it until every journal being read has come', async () => {
    const answers: ((rows: unknown) => void)[] = [];
    hostWith(() => new Promise((resolve) => answers.push(resolve)));
    const first = sessionMessages('s1');
    const second = sessionMessages('s2');
    let settled = false;
    const waiting = journalReadsSettled().then(() => (settled = true));
    answers[0]!([]);
    await first;
    await Promise.resolve();
    expect(settled).toBe(false);
    answers[1]!([]);
    await second;
    await waiting;
    expect(settled).toBe(true);
    await expect(journalReadsSettled()).resolves.toBeUndefined();
  });

  it('holds nothing back longer than it was told when a journal never comes', async () => {
    vi.useFakeTimers();
    let answer: (rows: unknown) => void = () => {};
    hostWith(() => new Promise((resolve) => (answer = resolve)));
    const read = sessionMessages('s1');
    let settled = false;
    const waiting = journalReadsSettled(2000).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(settled).toBe(true);
    answer([]);
    await read;
  });
});
