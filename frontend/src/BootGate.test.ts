import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootRead, dropBootReads, startBootReads } from './api/bootReads';
import { checkSetup } from './BootGate';

const host = vi.hoisted(() => ({
  probe: vi.fn<(args: { manualPath: string | null }) => Promise<unknown>>(),
  settings: vi.fn<() => Promise<unknown>>(),
}));
vi.mock('./api/cli', () => ({ probeCli: host.probe }));
vi.mock('./api/settings', () => ({ readSettings: host.settings }));

const usable = { found: true, path: '/usr/bin/vorrel', versionSupported: true };
const missing = { found: false, path: null };

afterEach(() => {
  dropBootReads();
  host.probe.mockReset();
  host.settings.mockReset();
});

describe('the set-up check', () => {
  it.each([
    ['no path of their own: the probe of the search path decides', {}, { onPath: usable }, 'ready', [null]],
    ['no path and no CLI: the set-up screen', {}, { onPath: missing }, 'wizard', [null]],
    ['a path of their own: that path is probed and decides', { manualCliPath: '/opt/vorrel' }, { onPath: usable, manual: missing }, 'wizard', [null, '/opt/vorrel']],
    ['a set-up skipped before: no screen, whatever the probe says', { setupSkipped: true }, { onPath: missing }, 'ready', [null]],
  ] as const)('settings with %s', async (_name, settings, answers, stage, probed) => {
    host.probe.mockImplementation(({ manualPath }) => Promise.resolve(manualPath === null ? answers.onPath : 'manual' in answers ? answers.manual : missing));
    startBootReads({ settings: () => Promise.resolve(settings), projects: () => Promise.resolve([]), sessions: () => Promise.resolve([]) });
    expect((await checkSetup()).kind).toBe(stage);
    expect(host.probe.mock.calls.map(([a]) => a.manualPath)).toEqual(probed);
    // the settings came from the read started at boot
    expect(host.settings).not.toHaveBeenCalled();
    // the set-up screen changes what the workbench reads: the boot reads are not used after it
    expect(bootRead('sessions') === null).toBe(stage === 'wizard');
  });

  it('goes on with the agent found when the stored binary is not the agent, and says why', async () => {
    const refusal = '/usr/bin/ls is not the Vorrel agent: it answered "ls (GNU coreutils) 9.1"';
    host.settings.mockResolvedValue({ manualCliPath: '/usr/bin/ls' });
    host.probe.mockImplementation(({ manualPath }) => Promise.resolve(manualPath === null ? usable : { ...usable, manualRefusal: refusal }));
    expect(await checkSetup()).toEqual({ kind: 'ready', refusal });
  });

  it('reads the settings itself when no read was started at boot', async () => {
    host.settings.mockResolvedValue(null);
    host.probe.mockResolvedValue(usable);
    expect((await checkSetup()).kind).toBe('ready');
    expect(host.settings).toHaveBeenCalledTimes(1);
  });

  it('leaves the workbench to explain settings that cannot be read', async () => {
    host.settings.mockRejectedValue(new Error('host gone'));
    host.probe.mockRejectedValue(new Error('host gone'));
    expect((await checkSetup()).kind).toBe('ready');
  });
});
