import { describe, expect, it } from 'vitest';
import { changedChrome, recordOfChrome, recordPatch, type PlanChromeStored } from './planChrome';
import { initialStore, reduce, type PlanRecord } from './sessionStore';

const stored = (over: Partial<PlanChromeStored> = {}): PlanChromeStored => ({
  title: 'Refactor the parser',
  body: '1. Split the lexer',
  entries: [{ content: 'Split the lexer', status: 'pending' }],
  waiting: false,
  visible: true,
  rpcId: 7,
  toolCallId: 'call-1',
  barDismissed: false,
  userClosed: false,
  closedToolCallId: null,
  closedRpcId: null,
  gateStale: false,
  awaitingAgentApproval: true,
  updatedAt: '2026-03-01T10:00:00Z',
  ...over,
});

describe('the plan bar after a reload', () => {
  it.each([
    ['a request the agent still waits on comes back answerable', stored(), { visible: true, waiting: true, rpcId: 7, dismissed: false }],
    ['a folded waiting bar comes back as its chip, still answerable', stored({ barDismissed: true }), { visible: true, waiting: true, rpcId: 7, dismissed: true }],
    ['a bar whose agent is gone comes back for reading', stored({ rpcId: null, gateStale: true }), { visible: true, waiting: false, rpcId: null, dismissed: false }],
    ['a plan that asked for no review comes back for reading', stored({ rpcId: null, waiting: true, awaitingAgentApproval: false }), { visible: true, waiting: false, rpcId: null, dismissed: false }],
    ['a bar the user closed stays closed', stored({ rpcId: null, gateStale: true, userClosed: true }), { visible: false, waiting: false, rpcId: null, dismissed: false }],
    ['an approved plan stays hidden', stored({ rpcId: null, visible: false, barDismissed: true, awaitingAgentApproval: false }), { visible: false, waiting: false, rpcId: null, dismissed: false }],
  ])('%s', (_what, chrome, expected) => {
    const record = recordOfChrome(chrome);
    expect({ visible: record.visible, waiting: record.waiting, rpcId: record.rpcId, dismissed: record.dismissed }).toEqual(expected);
  });

  it('keeps the plan itself and falls back to the default title', () => {
    const record = recordOfChrome(stored({ title: '  ', entries: [{ content: 'Split the lexer', status: 'completed' }, 'junk'] }));
    expect([record.title, record.body, record.entries]).toEqual(['Plan ready for review', '1. Split the lexer', [{ content: 'Split the lexer', status: 'completed' }]]);
  });
});

describe('the stored chrome after the user folds or closes the bar', () => {
  it('folding a waiting bar keeps it visible and waiting on the same request', () => {
    const next = changedChrome(stored({ waiting: true }), 'fold');
    expect([next.barDismissed, next.visible, next.waiting, next.rpcId, next.userClosed]).toEqual([true, true, true, 7, false]);
    expect(recordOfChrome(next).rpcId).toBe(7);
    expect(changedChrome(next, 'unfold').barDismissed).toBe(false);
  });

  it('closing remembers the request and tool call, so the host does not reopen the bar for them', () => {
    const next = changedChrome(stored({ rpcId: null, gateStale: true }), 'close');
    expect(next).toMatchObject({ visible: false, userClosed: true, barDismissed: true, closedRpcId: null, closedToolCallId: 'call-1', title: 'Refactor the parser' });
    expect(next.updatedAt).toBe('');
  });
});

describe('a bar that leaves the composer once a later turn starts', () => {
  it('comes back after a reload neither shown nor answerable, and keeps no closed request', () => {
    const next = changedChrome(stored(), 'leave');
    expect(recordOfChrome(next)).toMatchObject({ visible: false, waiting: false, rpcId: null, userClosed: false, closedRpcId: null });
  });

  it('is opened again by a plan the new turn brings', () => {
    let s = reduce(initialStore, { type: 'plan', sessionId: 's', update: { rpcId: 3, title: 'Plan' } });
    s = reduce(s, { type: 'plan_chrome', sessionId: 's', patch: recordPatch(s.plan.s!, 'leave') });
    expect(s.plan.s).toMatchObject({ visible: false, waiting: false, rpcId: null });
    s = reduce(s, { type: 'plan', sessionId: 's', update: { entries: [{ content: 'Next step', status: 'pending' }] } });
    expect(s.plan.s!.visible).toBe(true);
  });
});

describe('the page record', () => {
  const open = (): PlanRecord => reduce(initialStore, { type: 'plan', sessionId: 's', update: { rpcId: 3, title: 'Plan' } }).plan.s!;

  it('a new request of the agent opens a bar the user closed, the same request does not', () => {
    let s = reduce(initialStore, { type: 'plan', sessionId: 's', update: { rpcId: 3, title: 'Plan' } });
    s = reduce(s, { type: 'invalidate', sessions: ['s'] });
    s = reduce(s, { type: 'plan_chrome', sessionId: 's', patch: recordPatch(s.plan.s!, 'close') });
    expect(s.plan.s!.visible).toBe(false);
    expect(reduce(s, { type: 'plan', sessionId: 's', update: { rpcId: 3 } }).plan.s!.visible).toBe(false);
    const reopened = reduce(s, { type: 'plan', sessionId: 's', update: { rpcId: 4 } }).plan.s!;
    expect([reopened.visible, reopened.waiting, reopened.userClosed]).toEqual([true, true, false]);
  });

  it('a plan update without a review request shows the steps, and closing it holds until another tool call brings a plan', () => {
    const steps = [
      { content: 'Read the code', status: 'completed' },
      { content: 'Write the fix', status: 'in_progress' },
    ];
    let s = reduce(initialStore, { type: 'plan', sessionId: 's', update: { entries: steps, rpcId: null, toolCallId: null, waiting: true } });
    expect([s.plan.s!.visible, s.plan.s!.entries]).toEqual([true, steps]);
    s = reduce(s, { type: 'plan_chrome', sessionId: 's', patch: recordPatch(s.plan.s!, 'close') });
    expect(reduce(s, { type: 'plan', sessionId: 's', update: { entries: steps, rpcId: null, toolCallId: null } }).plan.s!.visible).toBe(false);
    const reopened = reduce(s, { type: 'plan', sessionId: 's', update: { entries: steps, rpcId: null, toolCallId: 'todo-2' } }).plan.s!;
    expect([reopened.visible, reopened.userClosed]).toEqual([true, false]);
  });

  it('a folded bar opens again for a new request but not for more of the same one', () => {
    let s = reduce(initialStore, { type: 'plan', sessionId: 's', update: { rpcId: 3 } });
    s = reduce(s, { type: 'plan_chrome', sessionId: 's', patch: recordPatch(open(), 'fold') });
    expect(reduce(s, { type: 'plan', sessionId: 's', update: { rpcId: 3, entries: [] } }).plan.s!.dismissed).toBe(true);
    expect(reduce(s, { type: 'plan', sessionId: 's', update: { rpcId: 5 } }).plan.s!.dismissed).toBe(false);
  });

  it('a restored bar never replaces what the page already knows', () => {
    const s = reduce(initialStore, { type: 'plan', sessionId: 's', update: { rpcId: 3, title: 'Live' } });
    const restored = reduce(s, { type: 'plan_restore', sessionId: 's', record: recordOfChrome(stored()) });
    expect(restored.plan.s!.title).toBe('Live');
  });
});
