// A CLI path stored in the settings that no longer answers as the agent (stored before the set-up
// checked it, or replaced by another program since): the start-up passes it over for the agent
// the search finds, keeps the setting, and with no agent at all the set-up screen says why.
import { readySettings, seeding } from './seed.mjs';

const LS_REFUSAL = '/usr/bin/ls is not the Vorrel agent: it answered "ls (GNU coreutils) ';

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('stored CLI: a stored path that is not the agent is passed over, the chat answers, the setting is kept', async () => {
    const host = await startHost({ settings: { ...readySettings, manualCliPath: '/usr/bin/ls' }, prepare: seeding([]) });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      expectEqual(await page.getByTestId('setup-wizard').count(), 0, 'no set-up screen: an agent is installed');
      // the start-up says that the stored binary is passed over, and why
      const notice = page.getByTestId('cli-passed-over');
      await notice.waitFor({ timeout: 10_000 });
      expectEqual((await notice.innerText()).includes(LS_REFUSAL), true, `the start-up notice: ${await notice.innerText()}`);
      await shot(page, 'stored-cli-passed-over');
      await notice.getByTestId('cli-passed-over-dismiss').click();
      await notice.waitFor({ state: 'detached' });
      const probe = await invoke('probe_cli', { manualPath: '/usr/bin/ls' });
      expectEqual([probe.source, probe.path.endsWith('/tests/standins/vorrel')], ['path', true], `the agent found instead: ${probe.path}`);
      expectEqual(probe.manualRefusal.startsWith(LS_REFUSAL), true, `the refusal: ${probe.manualRefusal}`);

      await page.getByTestId('composer-input').fill('hello after the bad path');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: hello after the bad path'), { ms: 30_000, what: 'the reply' });
      expectEqual((await invoke('settings_get')).manualCliPath, '/usr/bin/ls', 'the stored path is kept');

      // Settings › Runtime › CLI shows the agent the chats use, and why the stored one is not it.
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/cli';
      });
      const pane = page.getByTestId('cli-page');
      await waitFor(async () => (await pane.getByTestId('cli-path').innerText()) === probe.path, { what: 'the agent in use shown' });
      const refusal = await pane.getByTestId('cli-manual-refusal').innerText();
      expectEqual(refusal.startsWith(LS_REFUSAL), true, `the refusal on the CLI page: ${refusal}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('stored CLI: with no agent anywhere the set-up screen names the stored path and its answer', async () => {
    const host = await startHost({ env: { PATH: '/usr/bin:/bin' }, settings: { ...readySettings, manualCliPath: '/usr/bin/ls' } });
    try {
      const { page, invoke, close } = await openPage(host);
      await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
      const note = await page.getByTestId('setup-note').innerText();
      expectEqual(note.startsWith(LS_REFUSAL), true, `the refusal: ${note}`);
      expectEqual(await page.getByTestId('setup-found').count(), 0, 'ls is not offered');
      expectEqual((await invoke('settings_get')).manualCliPath, '/usr/bin/ls', 'nothing changed by showing the screen');
      await close();
    } finally {
      await host.stop();
    }
  });
}
