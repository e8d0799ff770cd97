// Controls of the page for host commands, against the real host with the stand-in agent: the
// chat menu's rewind and export; the agent CLI's own sessions with import; the session API's page;
// Runtime › CLI's version and a connection test against a loopback port; codebase indexing and the
// config.toml viewer. the project menu's colour, permission tier and sandbox profile.
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { control, hostSocket, shownWhole } from './harness.mjs';

const cliFixture = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/cli_sessions/agent-home/sessions');

function storedProjects(host) {
  return JSON.parse(readFileSync(join(host.dataRoot, 'projects.json'), 'utf8'));
}

async function sendAndWait(page, waitFor, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
  await waitFor(async () => (await page.getByTestId('chat').innerText()).includes(`You said: ${text}`), { ms: 20_000, what: `reply to ${text}` });
  await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
}

async function openMenu(page, id) {
  const row = page.locator(`[data-session-id="${id}"]`);
  await row.hover();
  await row.locator('.session-menu-button').click();
  return row;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('controls: the chat menu rewinds to a prompt, drops the last message and exports the chat', async () => {
    const socketPath = hostSocket('vorrel-e2e-controls');
    const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      for (const text of ['first prompt', 'second prompt', 'third prompt']) await sendAndWait(page, waitFor, text);
      const [chat] = await waitFor(async () => {
        const rows = await invoke('sessions_list');
        return rows.length === 1 && rows;
      }, { what: 'the chat listed' });
      const userCount = async () => (await invoke('session_messages', { id: chat.id })).filter((m) => m.role === 'user').length;
      expectEqual(await userCount(), 3, 'three prompts stored');

      // drop the last message: asks first, then the third prompt is gone
      let row = await openMenu(page, chat.id);
      await row.getByTestId('session-rewind').click();
      const dialog = page.getByTestId('rewind-dialog');
      await waitFor(async () => (await dialog.getByTestId('rewind-point').allTextContents()).join('|') === 'first prompt|second prompt|third prompt', {
        what: 'rewind points',
      });
      await shot(page, 'rewind-dialog');
      await dialog.getByTestId('rewind-drop-last').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
      expectEqual(await userCount(), 3, 'cancel keeps the chat');
      await dialog.getByTestId('rewind-drop-last').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Drop it' }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await userCount()) === 2, { what: 'last prompt dropped' });
      await waitFor(async () => !(await page.getByTestId('chat').innerText()).includes('third prompt'), { what: 'the view shows the cut chat' });

      // rewind to the first prompt: what came after its reply goes
      row = await openMenu(page, chat.id);
      await row.getByTestId('session-rewind').click();
      await waitFor(async () => (await dialog.getByTestId('rewind-point').count()) === 2, { what: 'two points left' });
      await dialog.getByTestId('rewind-point').filter({ hasText: 'first prompt' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Rewind' }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await userCount()) === 1, { what: 'rewound to the first prompt' });
      await waitFor(async () => {
        const text = await page.getByTestId('chat').innerText();
        return text.includes('first prompt') && !text.includes('second prompt');
      }, { what: 'the view shows the rewound chat' });

      // export: a Markdown file with the chat
      row = await openMenu(page, chat.id);
      const [download] = await Promise.all([page.waitForEvent('download'), row.getByTestId('session-export').click()]);
      expectEqual(download.suggestedFilename().endsWith('.md'), true, 'markdown file name');
      const path = await download.path();
      const text = readFileSync(path, 'utf8');
      expectEqual(text.includes('## You') && text.includes('first prompt') && !text.includes('second prompt'), true, `exported text:\n${text}`);

      // With a save dialog (the desktop window's), the file goes where the user chose.
      const target = join(host.base, 'chat-export.md');
      await control(socketPath, { inject: 'save_dialog', path: target });
      row = await openMenu(page, chat.id);
      await row.getByTestId('session-export').click();
      await waitFor(() => existsSync(target), { what: 'the export at the answered path' });
      expectEqual(readFileSync(target, 'utf8'), text, 'the saved export is the downloaded one');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: the project menu sets colour, permission tier and sandbox profile, and hands each back', async () => {
    const host = await startHost({
      prepare: async (h) => {
        const base = { pathOk: true, pinned: false, system: false, lastOpenedAt: '2026-03-01T10:00:00Z' };
        const trusted = join(h.base, 'work', 'trusted-proj');
        const untrusted = join(h.base, 'work', 'new-proj');
        mkdirSync(trusted, { recursive: true });
        mkdirSync(untrusted, { recursive: true });
        const rows = [
          { ...base, id: 'p-trusted', name: 'trusted-proj', path: trusted, trusted: true },
          { ...base, id: 'p-new', name: 'new-proj', path: untrusted, trusted: false },
        ];
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify(rows, null, 2));
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const group = page.locator('[data-project-id="p-trusted"]');
      await group.waitFor({ timeout: 10_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${JSON.stringify(storedProjects(host))}\n${await page.locator('body').innerText()}`);
      });
      const stored = () => storedProjects(host).find((p) => p.id === 'p-trusted');
      const steps = [
        ['project-color', 'green', (p) => p.color === 'green'],
        ['project-permission', 'accept_edits', (p) => p.permissionPolicy === 'accept_edits'],
        ['project-sandbox', 'read-only', (p) => p.sandboxProfile === 'read-only'],
        ['project-color', '', (p) => !p.color],
        ['project-permission', '', (p) => !p.permissionPolicy],
        ['project-sandbox', '', (p) => !p.sandboxProfile],
      ];
      for (const [testId, value, saved] of steps) {
        await group.getByTestId('project-menu-button').click();
        await group.getByTestId(testId).selectOption(value);
        await waitFor(() => saved(stored() ?? {}), { what: `${testId}=${value || 'app default'} in projects.json` });
        await group.getByTestId('project-menu').waitFor({ state: 'detached' });
        if (testId === 'project-color' && value) {
          await group.getByTestId('project-menu-button').click();
          // the page rereads the projects after the host's answer; the open menu follows it
          await waitFor(async () => (await group.getByTestId('project-color').inputValue()) === value, { what: 'the menu shows the stored colour' });
          await shot(page, 'project-menu');
          await group.getByTestId('project-menu-button').click();
        }
      }
      // an untrusted project offers colour but not the agent's tier or sandbox
      const other = page.locator('[data-project-id="p-new"]');
      await other.getByTestId('project-menu-button').click();
      expectEqual(await other.getByTestId('project-permission').isDisabled(), true, 'tier needs trust');
      expectEqual(await other.getByTestId('project-sandbox').isDisabled(), true, 'sandbox needs trust');
      expectEqual(await other.getByTestId('project-color').isDisabled(), false, 'colour does not');
      expectEqual(await page.getByTestId('notice-banner').count(), 0, 'no error banner');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: the agent CLI sessions list imports one, opens it, imports the rest and deletes after asking', async () => {
    const host = await startHost({
      prepare: async (h) => {
        // the agent home of either session data mode
        for (const home of [join(h.home, '.vorrel'), join(h.dataRoot, 'agent-home')]) cpSync(cliFixture, join(home, 'sessions'), { recursive: true });
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('sidebar-cli-sessions').click();
      const dialog = page.getByTestId('cli-sessions-dialog');
      const rows = dialog.getByTestId('cli-session-row');
      await waitFor(async () => (await rows.count()) === 2, { what: 'two CLI sessions listed' });
      await shot(page, 'cli-sessions');
      await dialog.locator('[data-agent-session-id="sess-1"]').getByTestId('cli-session-import').click();
      await dialog.waitFor({ state: 'detached' });
      const imported = await waitFor(async () => (await invoke('sessions_list')).find((x) => x.agentSessionId === 'sess-1'), { what: 'sess-1 imported' });
      await page.locator(`[data-session-id="${imported.id}"] .session-item.active`).waitFor();
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('show me the readme'), { what: 'the imported chat shown' });

      await page.getByTestId('sidebar-cli-sessions').click();
      await waitFor(async () => (await dialog.locator('[data-agent-session-id="sess-1"]').getByTestId('cli-session-import').innerText()) === 'Open', {
        what: 'an imported session offers Open',
      });
      await dialog.getByTestId('cli-sessions-import-all').click();
      await waitFor(async () => (await invoke('sessions_list')).some((x) => x.agentSessionId === 'sess-2'), { what: 'the rest imported' });
      expectEqual((await invoke('sessions_list')).filter((x) => x.agentSessionId === 'sess-1').length, 1, 'sess-1 not imported twice');

      const sess2 = (await invoke('cli_sessions_list')).find((r) => r.agentSessionId === 'sess-2');
      await dialog.locator('[data-agent-session-id="sess-2"]').getByTestId('cli-session-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
      expectEqual(existsSync(sess2.dir), true, 'cancel keeps it');
      await dialog.locator('[data-agent-session-id="sess-2"]').getByTestId('cli-session-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await waitFor(async () => (await rows.count()) === 1, { what: 'one CLI session left' });
      expectEqual(existsSync(sess2.dir), false, 'deleted from disk');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: Runtime › Connection shows the session API and installs and removes its command-line link', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/connection';
      });
      const pane = page.getByTestId('session-api-page');
      await pane.waitFor();
      const status = await invoke('session_api_status');
      await shownWhole(pane.getByTestId('session-api-token-file'), status.tokenFile, { exact: true });
      await shownWhole(pane.getByTestId('session-api-link'), `Not installed (would be ${status.cli.linkPath})`, { exact: true });
      await pane.getByTestId('session-api-install-cli').click();
      await waitFor(async () => (await invoke('session_api_status')).cli.installed === true, { what: 'link installed' });
      await waitFor(async () => (await pane.getByTestId('session-api-link').innerText()).endsWith('points to this app'), { what: 'link shown as ours' });
      await shot(page, 'session-api');
      await pane.getByTestId('session-api-remove-cli').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove the link' }).click();
      await waitFor(async () => (await invoke('session_api_status')).cli.installed === false, { what: 'link removed' });
      await pane.getByTestId('session-api-install-cli').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: Runtime › CLI shows the CLI found and tests a connection to a port', async () => {
    const host = await startHost();
    const server = createServer((socket) => socket.end());
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/cli';
      });
      const pane = page.getByTestId('cli-page');
      await pane.waitFor();
      const probe = await invoke('probe_cli', { manualPath: null });
      expectEqual(probe.found, true, 'the stand-in is found');
      await waitFor(async () => (await pane.getByTestId('cli-path').innerText()) === probe.path, { what: 'program path shown' });
      expectEqual(await pane.getByTestId('cli-version').innerText(), probe.version ?? 'found, version unknown', 'version shown');
      await pane.getByTestId('cli-test-addr').fill(`127.0.0.1:${server.address().port}`);
      await pane.getByTestId('cli-tcp-probe').click();
      const outcome = pane.getByTestId('cli-outcome');
      await outcome.waitFor();
      await shot(page, 'cli-page');
      expectEqual(await outcome.getAttribute('role'), 'status', `a reachable port: ${await outcome.innerText()}`);
      await pane.getByTestId('cli-test-addr').fill('not an address');
      await pane.getByTestId('cli-tcp-probe').click();
      await waitFor(async () => (await outcome.getAttribute('role')) === 'alert' || (await outcome.innerText()).includes('false'), {
        what: 'a bad address answered as a failure',
      });
      await assertClean();
      await close();
    } finally {
      server.close();
      await host.stop();
    }
  });

  await check('controls: the agent page turns codebase indexing on in config.toml and shows the file', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const initial = await invoke('settings_get');
      await invoke('settings_set', { settings: { ...initial, sessionDataMode: 'independent' } });
      await page.evaluate(() => {
        window.location.hash = '#/settings/general/agent';
      });
      const toggle = page.getByTestId('codebase-indexing-toggle');
      await toggle.waitFor();
      await waitFor(async () => (await toggle.isEnabled()) || null, { what: 'the switch to become editable' });
      expectEqual(await toggle.isChecked(), false, 'unset shows off');
      await toggle.click();
      const config = join(host.dataRoot, 'agent-home', 'config.toml');
      await waitFor(() => existsSync(config) && /\[features\][^[]*codebase_indexing = true/.test(readFileSync(config, 'utf8')), {
        what: 'config.toml to hold codebase_indexing = true',
      });
      await waitFor(async () => (await toggle.isChecked()) && (await toggle.isEnabled()), { what: 'the switch on' });
      await page.getByTestId('config-toml-read').click();
      await waitFor(async () => (await page.getByTestId('config-toml-text').innerText()).includes('codebase_indexing = true'), {
        what: 'the viewer shows the file',
      });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
