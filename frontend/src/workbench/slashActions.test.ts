import { settingsHash } from '../routes/settings';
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
    mode: 'agent',
    model: 'vorrel-4.6',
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
    ['a command the host lacks', 'Command pet_toggle not found', '/pet cannot be used here'],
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

  it('starts the tour and opens the live voice page', () => {
    const started = vi.fn();
    const target = new EventTarget();
    vi.stubGlobal('window', target);
    target.addEventListener('vorrel-app.tour.open', started);
    const { d } = deps();
    runSlashAction('tutorial', '', d);
    runSlashAction('live-voice', '', d);
    vi.unstubAllGlobals();
    expect(started).toHaveBeenCalledTimes(1);
    expect(vi.mocked(d.navigate).mock.calls).toEqual([[settingsHash({ section: 'general', tab: 'voice' })]]);
  });

  it.each(['export', 'attach-chat'])('says that /%s cannot be used here and sends nothing', (name) => {
    const { d, toasts } = deps();
    runSlashAction(name, '', d);
    expect(toasts).toEqual([`/${name} cannot be used here`]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('exports the shown chat the way its menu does, and says when no chat is shown', () => {
    const exportChat = vi.fn();
    runSlashAction('export', '', deps({ exportChat }).d);
    expect(exportChat).toHaveBeenCalledWith('s1');
    const none = deps({ exportChat, store: { ...initialStore, viewed: null } });
    runSlashAction('export', '', none.d);
    expect(none.toasts).toEqual(['No chat to export yet']);
    expect(exportChat).toHaveBeenCalledTimes(1);
  });

  it('says when there is no reply to copy', () => {
    const { d, toasts } = deps();
    runSlashAction('copy', '', d);
    expect(toasts).toEqual(['No reply to copy yet']);
  });

  it.each([
    ['workflows', '#/settings/extensions/agents'],
    ['workflow', '#/settings/extensions/agents'],
    ['usage', '#/settings/account/official'],
    ['cost', '#/settings/account/official'],
  ])('opens the page of /%s', (name, hash) => {
    const navigate = vi.fn();
    const { d, toasts } = deps({ navigate });
    runSlashAction(name, '', d);
    expect([navigate.mock.calls, toasts]).toEqual([[[hash]], []]);
  });

  it('tells the status of the chat', () => {
    const { d, toasts } = deps({ store: { ...initialStore, viewed: 's1', live: { s1: { state: 'streaming' } as never } } });
    runSlashAction('status', '', d);
    expect(toasts).toEqual(['Chat s1 · model vorrel-4.6 · agent mode · state streaming']);
  });

  it("tells the default model when the chat has none of its own", () => {
    const { d, toasts } = deps({ model: null, settings: { modelId: 'vorrel-5' } });
    runSlashAction('status', '', d);
    expect(toasts).toEqual(['Chat s1 · model vorrel-5 · agent mode · state idle']);
  });

  it('confirms a copy, or says why it failed', async () => {
    const store = { ...initialStore, viewed: 's1', transcripts: { s1: [{ id: 'a', role: 'assistant', content: 'the reply' }] } } as never;
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('Document is not focused.'));
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    try {
      const first = deps({ store });
      runSlashAction('copy', '', first.d);
      await settle();
      const second = deps({ store });
      runSlashAction('copy', '', second.d);
      await settle();
      expect([writeText.mock.calls, first.toasts, second.toasts]).toEqual([[['the reply'], ['the reply']], ['Copied'], ['Document is not focused.']]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ['agent', 'plan'],
    ['plan', 'agent'],
  ] as const)('/plan in %s mode switches the chat to %s mode and tells the host', async (mode, next) => {
    const setComposerMode = vi.fn();
    runSlashAction('plan', '', deps({ mode, setComposerMode }).d);
    await settle();
    expect(setComposerMode).toHaveBeenCalledWith(next);
    const stored = invoke.mock.calls.filter(([c]) => c === 'composer_prefs_set').map(([, a]) => [a.sessionId, a.mode]);
    expect(stored).toEqual([['s1', next]]);
  });
});
