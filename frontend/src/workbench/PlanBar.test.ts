// @vitest-environment jsdom
import { act, createElement as h, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlanBar, PlanBarSlot } from './PlanBar';
import type { Action, PlanRecord } from './sessionStore';
import { render, settle } from '../testing/dom';

const host = vi.hoisted(() => ({
  get: vi.fn(() => Promise.resolve(null)),
  set: vi.fn(() => Promise.resolve()),
}));
vi.mock('../api/session', () => ({ sessionPlanChromeGet: host.get, sessionPlanChromeSet: host.set, sessionResolvePlan: vi.fn() }));

/** A folded bar that waits on the agent's review request, as a reload restores it. */
const waiting: PlanRecord = {
  title: 'Plan ready for review',
  body: 'Step one',
  entries: [],
  rpcId: 4,
  waiting: true,
  visible: true,
  userClosed: false,
  dismissed: true,
  closedRpcId: null,
  toolCallId: null,
  closedToolCallId: null,
  stale: false,
};

let view: ReturnType<typeof render> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  host.get.mockClear();
  host.set.mockClear();
});

/** Shows the slot with each `busy` in turn, on one mounted bar, and counts the times it left the composer. */
async function showAcross(busyInTurn: (boolean | null)[]) {
  const dispatched: Action[] = [];
  const dispatch = (a: Action) => void dispatched.push(a);
  let setBusy: (busy: boolean | null) => void = () => {};
  function Pane() {
    const [busy, set] = useState<boolean | null>(busyInTurn[0]!);
    setBusy = set;
    return h(PlanBarSlot, { sessionId: 's1', plan: waiting, busy, dispatch, onDone: () => {}, onFailed: () => {} });
  }
  view = render(h(Pane));
  for (const busy of busyInTurn.slice(1)) {
    act(() => setBusy(busy));
    await settle();
  }
  const left = dispatched.filter((a) => a.type === 'plan_chrome' && a.patch.visible === false);
  return left.length;
}

describe('the plan bar across turns', () => {
  it.each([
    // a reload: the chat's state arrives after the bar, with its turn still waiting on the review
    { what: 'state still loading, then the waiting turn', busy: [null, true], leaves: false },
    { what: 'a running turn that goes on', busy: [true, true], leaves: false },
    // a bar of an ended turn leaves once the next one starts
    { what: 'its turn ended and a later one started', busy: [true, false, true], leaves: true },
    { what: 'loading, its turn ended, a later one started', busy: [null, false, true], leaves: true },
  ])('$what', async ({ busy, leaves }) => {
    expect((await showAcross(busy)) > 0).toBe(leaves);
  });
});

describe('the title of a plan its agent named none for', () => {
  it.each([
    { what: 'the agent waits for its review', plan: { rpcId: 4, waiting: true }, title: 'Plan ready for review' },
    { what: 'still being written, no review asked', plan: { rpcId: null, waiting: true }, title: 'The plan so far' },
    { what: 'its turn stopped before a review was asked', plan: { rpcId: null, waiting: false }, title: 'The plan so far' },
    { what: 'a review the agent no longer waits on', plan: { rpcId: 4, waiting: false }, title: 'The plan so far' },
  ])('$what', ({ plan, title }) => {
    view = render(h(PlanBar, { sessionId: 's1', plan: { ...waiting, dismissed: false, ...plan }, onDone: () => {}, onFailed: () => {}, onFold: () => {} }));
    expect(view.container.querySelector('.plan-bar header strong')?.textContent).toBe(title);
  });

  it('keeps a title the agent gave', () => {
    view = render(h(PlanBar, { sessionId: 's1', plan: { ...waiting, title: 'Move the cache', rpcId: null, waiting: false }, onDone: () => {}, onFailed: () => {}, onFold: () => {} }));
    expect(view.container.querySelector('.plan-bar header strong')?.textContent).toBe('Move the cache');
  });
});
