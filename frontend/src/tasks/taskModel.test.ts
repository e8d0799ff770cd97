import { describe, expect, it } from 'vitest';
import type { Project, SessionRow } from '../api/session';
import {
  activityOf,
  batchProgress,
  batchTimeoutMs,
  columnOf,
  groupByState,
  planBoard,
  planProgress,
  readStalls,
  runningTasks,
  stallTimeline,
  type SessionActivity,
  type TaskColumn,
} from './taskModel';
import { stateKey } from './AgentTasksPanel';

const e = (content: string, status: string) => ({ content, status, priority: 'medium' });

describe('planProgress', () => {
  it.each([
    ['no plan', null, null],
    ['empty plan', [], null],
    ['only cancelled entries', [e('a', 'cancelled')], null],
    ['fresh plan', [e('read', 'pending'), e('write', 'pending')], { done: 0, total: 2, current: 'read' }],
    ['under way', [e('read', 'completed'), e('write', 'in_progress'), e('test', 'pending')], { done: 1, total: 3, current: 'write' }],
    ['cancelled left out', [e('read', 'completed'), e('drop', 'cancelled'), e('test', 'pending')], { done: 1, total: 2, current: 'test' }],
    ['all done', [e('read', 'completed'), e('write', 'completed')], { done: 2, total: 2, current: null }],
    ['damaged entries skipped', [null, 3, e('read', 'completed')], { done: 1, total: 1, current: null }],
  ])('%s', (_name, entries, expected) => {
    expect(planProgress(entries)).toEqual(expected);
  });
});

describe('planBoard', () => {
  it('puts the entries in their columns in plan order, unknown statuses still to do', () => {
    const board = planBoard([e('a', 'completed'), e('b', 'in_progress'), e('c', 'weird'), e('d', 'pending'), e('x', 'canceled'), e(' ', 'pending')]);
    expect(board).toEqual({ pending: ['c', 'd'], in_progress: ['b'], completed: ['a'], cancelled: ['x'] });
  });
});

describe('columnOf', () => {
  // The column of a card and the state its label names: the two never disagree.
  it.each<[string, SessionActivity | undefined, TaskColumn, string]>([
    ['nothing known', undefined, 'idle', 'tasks.state.idle'],
    ['streaming', { state: 'streaming' }, 'running', 'tasks.state.streaming'],
    ['connecting', { state: 'connecting' }, 'running', 'tasks.state.connecting'],
    ['permission asked', { state: 'awaiting_permission' }, 'waiting', 'tasks.state.awaiting_permission'],
    ['question open while streaming', { state: 'streaming', question: true }, 'waiting', 'tasks.state.waiting'],
    ['plan waiting for approval', { state: 'streaming', planWaiting: true }, 'waiting', 'tasks.state.waiting'],
    ['turn finished', { state: 'ready' }, 'ready', 'tasks.state.ready'],
    ['warm agent after a reload', { warm: true }, 'ready', 'tasks.state.ready'],
    ['warm agent between turns', { warm: true, state: 'idle' }, 'ready', 'tasks.state.ready'],
    ['warm but disconnected', { warm: true, state: 'disconnected' }, 'idle', 'tasks.state.disconnected'],
    ['idle', { state: 'idle' }, 'idle', 'tasks.state.idle'],
  ])('%s', (_name, activity, column, label) => {
    expect(columnOf(activity)).toBe(column);
    const [card] = Object.values(groupByState([{ id: 's', title: 'x' } as SessionRow], [], activity ? { s: activity } : {}, { untitled: 'u' })).flat();
    expect(card).toBeDefined();
    expect(stateKey(card!)).toBe(label);
  });
});

describe('groupByState', () => {
  const projects = [{ id: 'p1', name: 'demo' }] as Partial<Project>[] as Project[];
  const sessions = [
    { id: 's1', projectId: 'p1', title: 'Old run', updatedAt: '2026-01-01T00:00:00Z' },
    { id: 's2', projectId: 'p1', title: 'New run', updatedAt: '2026-02-01T00:00:00Z' },
    { id: 's3', projectId: null, title: '', updatedAt: '2026-03-01T00:00:00Z' },
    { id: 's4', projectId: 'p1', title: 'Gone', archived: true },
    { id: 's5', projectId: 'p2', title: 'Asks', updatedAt: '2026-01-05T00:00:00Z' },
  ] as Partial<SessionRow>[] as SessionRow[];
  const activity = {
    s1: { state: 'streaming' as const, entries: [e('a', 'completed'), e('b', 'in_progress')] },
    s2: { state: 'streaming' as const },
    s4: { state: 'streaming' as const },
    s5: { state: 'ready' as const, permission: true },
  };

  it('groups the sessions by state, newest first, without archived ones', () => {
    const board = groupByState(sessions, projects, activity, { untitled: 'Untitled' });
    expect(board.running.map((c) => c.sessionId)).toEqual(['s2', 's1']);
    expect(board.waiting.map((c) => c.sessionId)).toEqual(['s5']);
    expect(board.idle.map((c) => [c.sessionId, c.title, c.projectName])).toEqual([['s3', 'Untitled', null]]);
    expect(board.running[1]).toMatchObject({ projectName: 'demo', progress: { done: 1, total: 2, current: 'b' } });
  });

  it('keeps to one project when asked', () => {
    const board = groupByState(sessions, projects, activity, { untitled: 'U', projectId: 'p2' });
    expect([...board.running, ...board.waiting, ...board.ready, ...board.idle].map((c) => c.sessionId)).toEqual(['s5']);
  });

  it('lists the turns under way with those waiting on the user first', () => {
    expect(runningTasks(sessions, projects, activity, 'U').map((c) => c.sessionId)).toEqual(['s5', 's2', 's1']);
  });
});

describe('activityOf', () => {
  it('joins live states, plans, gates and warm agents per session', () => {
    const out = activityOf(
      {
        live: { a: { state: 'streaming', runningTool: 'call-1' }, e: { state: 'streaming', runningTool: 'call-9' } },
        transcripts: { a: [{}, { tool: { toolCallId: 'call-1', title: 'List files' } }] },
        plan: { a: { entries: [e('x', 'pending')], waiting: true, rpcId: null }, b: { entries: [], waiting: true, rpcId: 4 } },
        permission: {},
        question: { c: {} },
      },
      ['d'],
    );
    expect(out).toEqual({
      a: { state: 'streaming', runningTool: 'List files', entries: [e('x', 'pending')], planWaiting: false },
      b: { entries: [], planWaiting: true },
      c: { question: true },
      d: { warm: true },
      e: { state: 'streaming', runningTool: null },
    });
  });
});

describe('stalls', () => {
  it('reads the stored history and skips damaged records', () => {
    const raw = JSON.stringify([{ kind: 'stall', sessionId: 's1', seconds: 90, at: 10 }, { sessionId: 's1' }, 'x', { kind: 'other', at: 3 }]);
    expect(readStalls(raw)).toEqual([{ sessionId: 's1', seconds: 90, at: 10, tier: null }]);
    expect(readStalls('{not json')).toEqual([]);
    expect(readStalls(null)).toEqual([]);
  });

  it('shows one session newest first and a stall seen live and stored once, with its tier', () => {
    const records = [
      { sessionId: 's1', seconds: 90, at: 1000, tier: null },
      { sessionId: 's2', seconds: 90, at: 1500, tier: null },
      { sessionId: 's1', seconds: 180, at: 50_000, tier: null },
      { sessionId: 's1', seconds: 180, at: 50_400, tier: 'working_tools', sawToolActivity: true },
    ];
    const line = stallTimeline(records, 's1');
    expect(line.map((r) => [r.seconds, r.tier])).toEqual([
      [180, 'working_tools'],
      [90, null],
    ]);
  });
});

describe('batch', () => {
  it('counts finished, succeeded and failed runs; an agent answer with ok false is a failure', () => {
    const p = batchProgress([
      { projectPath: '/a', status: 'done', result: { ok: true, reason: null, text: 'hi', durationMs: 5, cliPath: null, cliVersion: null } },
      { projectPath: '/b', status: 'done', result: { ok: false, reason: 'timeout', text: null, durationMs: 5, cliPath: null, cliVersion: null } },
      { projectPath: '/c', status: 'failed', error: 'boom' },
      { projectPath: '/d', status: 'running' },
      { projectPath: '/e', status: 'queued' },
    ]);
    expect(p).toEqual({ total: 5, finished: 3, succeeded: 1, failed: 2, running: '/d' });
  });

  it.each([
    ['120', 120_000],
    ['1', 5000],
    ['999', 300_000],
    ['', null],
    ['abc', null],
    ['-3', null],
  ])('time limit %s', (text, ms) => {
    expect(batchTimeoutMs(text)).toBe(ms);
  });
});

describe('card titles', () => {
  it("show the host's placeholder title in the reader's words, and an empty one as untitled", () => {
    const rows = [
      { id: 'a', title: 'New chat', updatedAt: '2' },
      { id: 'b', title: '  ', updatedAt: '1' },
      { id: 'c', title: 'Fix the build', updatedAt: '3' },
    ] as SessionRow[];
    const board = groupByState(rows, [], {}, { untitled: 'Без названия', newChat: 'Новый чат' });
    expect(board.idle.map((c) => c.title)).toEqual(['Fix the build', 'Новый чат', 'Без названия']);
  });
});
