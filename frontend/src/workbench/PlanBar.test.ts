// @vitest-environment jsdom
import { act, createElement as h, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PlanBarSlot } from './PlanBar';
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
