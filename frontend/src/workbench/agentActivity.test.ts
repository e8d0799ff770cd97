import { describe, expect, it } from 'vitest';
import { HOOKS_KEPT, initialActivity, reduceActivity, STDERR_KEPT, type ActivityEvent, type ActivityState } from './agentActivity';
import { closeLatestView, closeTabOrWindow, forgetClosable, registerClosable } from '../ui/closeTarget';

const run = (events: ActivityEvent[], from: ActivityState = initialActivity) => events.reduce(reduceActivity, from);

describe("the agent's activity", () => {
  it('keeps what a partial goal update leaves out, and starts over for another goal', () => {
    const first = { sessionId: 'a', goalId: 'g1', currentDeliverableTitle: 'Parser', completedDeliverables: 1, totalDeliverables: 3, verifyingCompletion: null };
    const s = run([
      { type: 'goal', payload: first },
      { type: 'goal', payload: { sessionId: 'a', goalId: null, completedDeliverables: 2, verifyingCompletion: true } },
    ]);
    expect(s.goals.a).toMatchObject({ goalId: 'g1', deliverable: 'Parser', completed: 2, total: 3, verifying: true });
    const next = run([{ type: 'goal', payload: { sessionId: 'a', goalId: 'g2', totalDeliverables: 1 } }], s);
    expect(next.goals.a).toEqual({ goalId: 'g2', role: null, deliverable: null, completed: null, total: 1, verifying: null, verdict: null });
  });

  it('logs hooks per chat, the last ones only, and drops what names no chat', () => {
    const hooks: ActivityEvent[] = Array.from({ length: HOOKS_KEPT + 5 }, (_, i) => ({
      type: 'hook',
      payload: { sessionId: i % 2 ? 'a' : 'b', kind: 'hook_execution', eventName: `E${i}`, toolName: null, ok: i % 3 !== 0, detail: '' },
    }));
    const s = run([...hooks, { type: 'hook', payload: { sessionId: '', eventName: 'lost' } }, { type: 'goal', payload: { sessionId: null, goalId: 'x' } }]);
    expect(s.hooks.a!.map((h) => h.eventName).slice(0, 2)).toEqual(['E1', 'E3']);
    expect(s.hooks.b!.at(-1)?.eventName).toBe(`E${HOOKS_KEPT + 4}`);
    expect(Object.keys(s.hooks).sort()).toEqual(['a', 'b']);
    expect(s.goals).toEqual({});
    const many = run(Array.from({ length: 60 }, (_, i) => ({ type: 'hook' as const, payload: { sessionId: 'c', eventName: `C${i}` } })));
    expect(many.hooks.c).toHaveLength(HOOKS_KEPT);
    expect(many.hooks.c![0]!.eventName).toBe(`C${60 - HOOKS_KEPT}`);
  });

  it("keeps the agents' error output in order, bounded", () => {
    const s = run(Array.from({ length: STDERR_KEPT + 2 }, (_, i) => ({ type: 'stderr' as const, payload: { line: `line ${i}` } })));
    expect(s.stderr).toHaveLength(STDERR_KEPT);
    expect(s.stderr[0]!.line).toBe('line 2');
    expect(run([{ type: 'stderr', payload: { nope: 1 } }])).toBe(initialActivity);
  });
});

describe('the close shortcut', () => {
  it('closes the page over the chat, then the view opened last, then the window', () => {
    const closed: string[] = [];
    let page = true;
    const targets = { pageOpen: () => page, closePage: () => void (page = false), closeWindow: () => Promise.resolve(void closed.push('window')) };
    const stopGit = registerClosable('git', () => closed.push('git'));
    registerClosable('side', () => closed.push('side'));
    expect(closeTabOrWindow(targets)).toBe('page');
    expect(closeTabOrWindow(targets)).toBe('view');
    stopGit(); // the git panel was closed by its own button meanwhile
    expect(closeTabOrWindow(targets)).toBe('window');
    expect(closed).toEqual(['side', 'window']);
    expect(closeLatestView()).toBe(false);
    forgetClosable('git');
  });

  it('closes the views in the order they were opened when they mount again in another order', () => {
    const closed: string[] = [];
    const mount = (key: string) => registerClosable(key, () => closed.push(key));
    // opened by the user: the git panel, the side workbench, then the terminal
    let shown = ['git', 'side', 'terminal'].map(mount);
    // a page stood over the chat: the views unmount, then mount again in the page's own order
    shown.forEach((stop) => stop());
    shown = ['terminal', 'git', 'side'].map(mount);
    while (closeLatestView());
    expect(closed).toEqual(['terminal', 'side', 'git']);

    // a view the user closes and opens again is the newest
    closed.length = 0;
    shown = ['git', 'side'].map(mount);
    shown[0]!();
    forgetClosable('git');
    mount('git');
    while (closeLatestView());
    expect(closed).toEqual(['git', 'side']);
  });
});
