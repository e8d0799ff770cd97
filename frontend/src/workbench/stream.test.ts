import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { vi } from 'vitest';
import { StreamAssembler, ToolBatcher, flushPeriodMs, type AssembledChunk, type ToolEvent } from './stream';

let batches: AssembledChunk[][];
let assembler: StreamAssembler;

beforeEach(() => {
  vi.useFakeTimers();
  batches = [];
  assembler = new StreamAssembler((chunks) => batches.push(chunks), 104, {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
});
afterEach(() => vi.useRealTimers());

const texts = () => batches.map((b) => b.map((c) => `${c.messageId}:${c.text}${c.done ? '!' : ''}`));

describe('StreamAssembler', () => {
  it('shows two chunks of one message 20 ms apart as one update', async () => {
    assembler.push({ sessionId: 's', messageId: 'm', text: 'Hel' });
    await vi.advanceTimersByTimeAsync(20);
    assembler.push({ sessionId: 's', messageId: 'm', text: 'lo' });
    expect(batches).toEqual([]);
    await vi.advanceTimersByTimeAsync(104);
    expect(texts()).toEqual([['m:Hello']]);
    expect(batches[0]![0]!.kind).toBe('assistant');
  });

  it('shows a chunk that opens a thought at once, keeping the phase across merges', () => {
    assembler.push({ sessionId: 's', messageId: 'm', kind: 'thought', text: 'a', thoughtPhase: 'none' });
    assembler.push({ sessionId: 's', messageId: 'm', kind: 'thought', text: 'b', thoughtPhase: 'new' });
    expect(texts()).toEqual([['m:ab']]);
    expect(batches[0]![0]!.thoughtPhase).toBe('new');
  });

  it('flushes the other pending messages of the session before a done chunk', () => {
    assembler.push({ sessionId: 's', messageId: 'a', text: 'one' });
    assembler.push({ sessionId: 'other', messageId: 'x', text: 'keep' });
    assembler.push({ sessionId: 's', messageId: 'b', text: 'two', done: true });
    expect(texts()).toEqual([['a:one'], ['b:two!']]);
    vi.advanceTimersByTime(104);
    expect(texts()[2]).toEqual(['x:keep']);
  });

  it('merges a pending chunk into a done one and delivers chunks without text at once', () => {
    assembler.push({ sessionId: 's', messageId: 'm', text: 'par' });
    assembler.push({ sessionId: 's', messageId: 'm', text: 'tial', done: true });
    assembler.push({ sessionId: 's', messageId: 'n' });
    expect(texts()).toEqual([['m:partial!'], ['n:']]);
  });

  it('keeps where the first of merged chunks begins in its message', () => {
    assembler.push({ sessionId: 's', messageId: 'm', text: 'one ', at: 7 });
    assembler.push({ sessionId: 's', messageId: 'm', text: 'two', at: 11 });
    assembler.push({ sessionId: 's', messageId: 'n', text: 'x' });
    assembler.push({ sessionId: 's', messageId: 'n', text: 'y', at: 1 });
    assembler.flush();
    expect(batches[0]!.map((c) => [c.text, c.at])).toEqual([
      ['one two', 7],
      ['xy', undefined],
    ]);
  });

  it('keeps kinds of one message apart', () => {
    assembler.push({ sessionId: 's', messageId: 'm', text: 'x' });
    assembler.push({ sessionId: 's', messageId: 'm', kind: 'thought', text: 'y' });
    assembler.flush();
    expect(batches[0]!.map((c) => `${c.kind}:${c.text}`)).toEqual(['assistant:x', 'thought:y']);
  });

  it.each([
    [undefined, 104],
    [4, 104],
    [8, 104],
    [12, 88],
    [16, 60],
  ])('flush period for %s cores is %i ms', (cores, ms) => {
    expect(flushPeriodMs(cores)).toBe(ms);
  });
});

describe('ToolBatcher', () => {
  it.each([
    ['in_progress', [], [['in_progress']]],
    ['completed', [['pending', 'completed']], [['pending', 'completed']]],
    ['Canceled', [['pending', 'Canceled']], [['pending', 'Canceled']]],
  ])('a %s event after a pending one', (status, atOnce, afterPeriod) => {
    const seen: string[][] = [];
    const tools = new ToolBatcher((events: ToolEvent[]) => seen.push(events.map((e) => String(e.status))), 104, {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    tools.push({ sessionId: 's', toolCallId: 't', status: 'pending' });
    if (status === 'in_progress') {
      vi.advanceTimersByTime(103);
      expect(seen).toEqual([]);
      tools.push({ sessionId: 's', toolCallId: 't', status });
      vi.advanceTimersByTime(1);
      expect(seen).toEqual([['pending', 'in_progress']]);
      return;
    }
    tools.push({ sessionId: 's', toolCallId: 't', status });
    expect(seen).toEqual(atOnce);
    vi.advanceTimersByTime(200);
    expect(seen).toEqual(afterPeriod);
  });
});
