import { beforeEach, describe, expect, it, vi } from 'vitest';
import { english } from '../i18n/catalogue';
import { HostError } from '../host/errors';
import { initialStore } from './sessionStore';
import { runSlashAction, type SlashActionDeps } from './slashActions';

const invoke = vi.hoisted(() => vi.fn());
vi.mock('../host', () => ({ invoke, hasHost: () => true }));

function deps(over: Partial<SlashActionDeps> = {}, answers: boolean[] = []) {
  const toasts: string[] = [];
  const asked: string[] = [];
  const d: SlashActionDeps = {
    store: { ...initialStore, viewed: 's1' },
    settings: {},
    projectId: 'p1',
    openCompact: vi.fn(),
    viewSession: vi.fn(),
    navigate: vi.fn(),
    setGoal: vi.fn(),
    setComposerMode: vi.fn(),
    setSettings: vi.fn(),
    showToast: (text) => void toasts.push(text),
    ask: async (request) => {
      asked.push(request.body);
      return answers.shift() ?? false;
    },
    t: english,
    ...over,
  };
  return { d, toasts, asked };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const policyCalls = () => invoke.mock.calls.filter(([c]) => c === 'session_set_policy').map(([, a]) => a.policy);

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe('slash actions', () => {
  it('returns "always_approve" to "ask" without asking', async () => {
    const { d, asked } = deps({ settings: { permissionPolicy: 'always_approve' } });
    runSlashAction('yolo', '', d);
    await settle();
    expect([policyCalls(), asked]).toEqual([['ask'], []]);
  });

  it.each([
    ['both confirmations', [true, true], ['always_approve'], 2],
    ['cancelling the first', [false], [], 1],
    ['cancelling the second', [true, false], [], 2],
  ])('switches to "always_approve" only after %s', async (_, answers, policies, questions) => {
    const { d, asked } = deps({}, answers);
    runSlashAction('yolo', '', d);
    await settle();
    await settle();
    expect(policyCalls()).toEqual(policies);
    expect(asked).toHaveLength(questions);
  });

  it.each([
    ['a command the host lacks', 'Command pet_toggle not found', '/pet is not available in this build yet'],
    ['another failure', 'the pet window is gone', 'the pet window is gone'],
  ])('answers %s of the pet toggle with a clear notice', async (_, failure, shown) => {
    invoke.mockImplementation(async () => {
      throw new HostError(failure);
    });
    const { d, toasts } = deps();
    runSlashAction('pet', '', d);
    await settle();
    expect(toasts).toEqual([shown]);
  });

  it.each(['workflow', 'workflows', 'status', 'find', 'export'])('says that /%s is not in this build and sends nothing', (name) => {
    const { d, toasts } = deps();
    runSlashAction(name, '', d);
    expect(toasts).toEqual([`/${name} is not available in this build yet`]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('says when there is no reply to copy', () => {
    const { d, toasts } = deps();
    runSlashAction('copy', '', d);
    expect(toasts).toEqual(['No reply to copy yet']);
  });
});
