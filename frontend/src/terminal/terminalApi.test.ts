import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/deferred';
import { shellLink } from './terminalApi';

// each call the host gets, answered when the test says
type Call = { kind: string; args: unknown[]; answer: ReturnType<typeof deferred<null>> };
const host = vi.hoisted(() => ({ calls: [] as Call[] }));
vi.mock('../api/terminal', async () => {
  const { deferred: later } = await import('../testing/deferred');
  const call = (kind: string) => (...args: unknown[]) => {
    const answer = later<null>();
    host.calls.push({ kind, args, answer });
    return answer.promise;
  };
  return { writeTerminal: call('write'), resizeTerminal: call('resize'), killTerminal: call('kill'), spawnTerminal: call('spawn') };
});

const sent = (kind: string) => host.calls.filter((c) => c.kind === kind);
const settle = () => new Promise((r) => setTimeout(r));
afterEach(() => {
  host.calls.length = 0;
});

describe('a terminal tab talks to its shell', () => {
  it('sends keys typed while a write is out after it, together and in order, though the host answers out of order', async () => {
    const link = shellLink('t1', () => undefined);
    for (const key of 'echo hi') link.write(key);
    // one write on its way: the host may run two at once, in either order
    expect(sent('write').map((c) => c.args)).toEqual([['t1', 'e']]);
    sent('write')[0]!.answer.resolve(null);
    await settle();
    expect(sent('write').map((c) => c.args[1])).toEqual(['e', 'cho hi']);
    link.write('\r');
    expect(sent('write')).toHaveLength(2);
    sent('write')[1]!.answer.resolve(null);
    await settle();
    expect(sent('write').map((c) => c.args[1]).join('')).toBe('echo hi\r');
  });

  it('sends the last size asked for while a resize is out, and goes on after a failed call', async () => {
    const failed: unknown[] = [];
    const link = shellLink('t1', (e) => failed.push(e));
    link.resize({ cols: 80, rows: 24 });
    link.resize({ cols: 80, rows: 30 });
    link.resize({ cols: 100, rows: 40 });
    expect(sent('resize').map((c) => c.args)).toEqual([['t1', 80, 24]]);
    sent('resize')[0]!.answer.reject(new Error('busy'));
    await settle();
    expect(failed).toEqual([new Error('busy')]);
    expect(sent('resize').map((c) => c.args)).toEqual([
      ['t1', 80, 24],
      ['t1', 100, 40],
    ]);
  });
});
