// An agent that dies before it answers `initialize`, after one line to its standard error: the
// failure names that line once, in the chat's state and in the open's own error.
import { readySettings, seeding } from './seed.mjs';

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('agent start stderr: an agent that dies before it answers initialize names its standard error once', async () => {
    const STDERR = 'fatal: config.toml is broken at line 3';
    const scenario = { steps: [{ expect: 'initialize', noReply: true }, { stderr: STDERR }, { sleep: 0.5 }, { exit: 2 }] };
    const host = await startHost({ settings: readySettings, scenario, prepare: seeding([]) });
    try {
      const { invoke, close } = await openPage(host);
      await invoke('session_connect', {}).catch(() => null);
      const state = await waitFor(async () => {
        const now = await invoke('session_get_state');
        return now.lastError ? now : null;
      }, { ms: 30_000, what: 'the failed connect' });
      expectEqual(state.lastError.code, 'AGENT_CRASHED', 'a crash');
      const once = (text) => text.split(STDERR).length - 1;
      expectEqual(once(state.lastError.message), 1, `the tail once: ${state.lastError.message}`);
      // the open's own error (the state may have taken the exit's first) says it once as well
      const failed = await waitFor(async () => host.log().split('\n').find((l) => l.includes('connect session_open_fail')) ?? null, { what: 'the open failure logged' });
      expectEqual(once(failed), 1, `the open's error: ${failed}`);
      await close();
    } finally {
      await host.stop();
    }
  });
}
