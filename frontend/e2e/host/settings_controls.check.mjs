// Settings controls for host commands, against the real host with the stand-in agent: the agent
// CLI's serve and leader modes; importing a transcript file; resetting the app's data behind a
// typed confirmation.
import { createServer } from 'node:net';

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

async function openSettings(page, hash) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('settings: Runtime › CLI starts and stops the agent serve mode and shows the leader state', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await openSettings(page, '#/settings/runtime/cli');
      const modes = page.getByTestId('agent-modes');
      await waitFor(async () => /State: \w+/.test(await modes.getByTestId('leader-state').innerText()), { what: 'leader state shown' });
      await waitFor(async () => (await modes.getByTestId('serve-state').innerText()).includes('stopped'), { what: 'serve stopped at first' });
      const bind = `127.0.0.1:${await freePort()}`;
      await modes.getByTestId('serve-bind').fill(bind);
      await modes.getByTestId('serve-start').click();
      await waitFor(async () => (await invoke('serve_status')).state === 'running', { ms: 15_000, what: 'serve running' });
      await waitFor(async () => (await modes.getByTestId('serve-state').innerText()).includes('running'), { what: 'running shown' });
      const masked = await modes.getByTestId('serve-connection').innerText();
      expectEqual(masked.includes(bind), true, `the connection line names the address: ${masked}`);
      await shot(page, 'agent-modes');
      await modes.getByTestId('serve-stop').click();
      await waitFor(async () => (await invoke('serve_status')).state === 'stopped', { ms: 15_000, what: 'serve stopped' });
      await modes.getByTestId('leader-list-button').click();
      await waitFor(async () => /leader\(s\) found|error/i.test(await modes.getByTestId('modes-note').innerText()), { what: 'leaders listed' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('settings: a transcript file imports as a chat and opens', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('sidebar-cli-sessions').click();
      const dialog = page.getByTestId('cli-sessions-dialog');
      await dialog.waitFor();
      await dialog.getByTestId('transcript-file-input').setInputFiles({
        name: 'old talk.md',
        mimeType: 'text/markdown',
        buffer: Buffer.from('## User\n\nhow do I list files?\n\n## Assistant\n\nUse ls.\n'),
      });
      const [chat] = await waitFor(async () => {
        const rows = await invoke('sessions_list');
        return rows.length === 1 && rows;
      }, { what: 'the imported chat listed' });
      expectEqual(chat.title, 'old talk', 'titled after the file');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Use ls.'), { what: 'the imported chat shown' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('settings: reset app data asks for the typed word, then removes the chats and reloads', async () => {
    const host = await startHost();
    try {
      const { page, invoke, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('composer-input').fill('keep me?');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await invoke('sessions_list')).length === 1, { ms: 20_000, what: 'a chat exists' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      await openSettings(page, '#/settings/general/app');
      await page.getByTestId('reset-open').click();
      const confirm = page.getByTestId('reset-confirm');
      expectEqual(await confirm.isDisabled(), true, 'disabled before the word is typed');
      await page.getByTestId('reset-typed').fill('reset');
      expectEqual(await confirm.isDisabled(), true, 'the word must match');
      await page.getByTestId('reset-typed').fill('RESET');
      expectEqual(await confirm.isDisabled(), false, 'enabled once typed');
      await shot(page, 'reset-app-data');
      await confirm.click();
      await page.getByTestId('reset-done').waitFor();
      await waitFor(async () => (await invoke('sessions_list')).length === 0, { ms: 15_000, what: 'chats removed' });
      await page.waitForEvent('load', { timeout: 10_000 });
      await page.getByTestId('composer-input').waitFor();
      await close();
    } finally {
      await host.stop();
    }
  });
}
