// Settings › Runtime › CLI, against the real host with the stand-in agent CLI: a leader started
// from the pane is listed, and its entry opens what the CLI tells of it.
import { hostSocket } from './sockets.mjs';

async function openSettings(page, hash) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check("settings: a started leader's entry shows its kind and version", async () => {
    // The leader's socket lies in the home the host is given, unless named: below a deep temporary
    // folder that home's path holds no socket address (the host then rightly refuses to start it).
    const host = await startHost({ env: { VORREL_LEADER_SOCKET: hostSocket('leader') } });
    let invoke = null;
    try {
      const opened = await openPage(host);
      invoke = opened.invoke;
      const { page, assertClean, close } = opened;
      await openSettings(page, '#/settings/runtime/cli');
      const modes = page.getByTestId('agent-modes');
      await modes.getByTestId('leader-start').click();
      const entry = modes.getByTestId('leader-list').getByRole('button').first();
      await entry.waitFor({ timeout: 15_000 });
      const { version } = await invoke('leader_status');
      await entry.click();
      const note = modes.getByTestId('modes-note');
      await waitFor(async () => (await note.innerText()).trim() === `current · ${version}`, { what: `the leader's kind and version (${version})` });
      await shot(page, 'leader-details');
      await assertClean();
      // The leader outlives the app by design: it is stopped while the page can still ask.
      await invoke('leader_kill_all');
      await waitFor(async () => (await invoke('leader_status')).state === 'stopped', { what: 'the leader stopped' });
      invoke = null;
      await close();
    } finally {
      if (invoke) await invoke('leader_kill_all').catch(() => {});
      await host.stop();
    }
  });
}
