// Settings controls for host commands, against the real host with the stand-in agent: the agent
// CLI's serve and leader modes; importing a transcript file; resetting the app's data behind a
// typed confirmation.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { freePort } from './harness.mjs';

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
      await waitFor(async () => /leaders? found|error/i.test(await modes.getByTestId('modes-note').innerText()), { what: 'leaders listed' });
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

  await check('settings: a chat keeps its own agent options, and /export saves it', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('composer-input').fill('first');
      await page.getByTestId('composer-input').press('Enter');
      const [chat] = await waitFor(async () => {
        const rows = await invoke('sessions_list');
        return rows.length === 1 && rows;
      }, { ms: 20_000, what: 'a chat exists' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      const row = page.locator(`[data-session-id="${chat.id}"]`);
      await row.hover();
      await row.locator('.session-menu-button').click();
      await row.getByTestId('session-options').click();
      const dialog = page.getByTestId('session-options-dialog');
      await dialog.getByTestId('session-option-extraRules').fill('Answer in one line.');
      await dialog.getByTestId('session-option-maxAgentTurns').fill('7');
      await dialog.getByTestId('session-option-noAskUser').check();
      await shot(page, 'session-options');
      await dialog.getByTestId('session-options-save').click();
      await dialog.waitFor({ state: 'detached' });
      const stored = (await invoke('sessions_list')).find((s) => s.id === chat.id);
      expectEqual([stored.extraRules, stored.maxAgentTurns, stored.noAskUser], ['Answer in one line.', 7, true], 'stored on the chat');
      // the next turn's agent starts with them
      await page.getByTestId('composer-input').fill('second');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: second'), { ms: 20_000, what: 'second reply' });
      const spawns = host.transcript().filter((e) => e.event === 'start' && e.argv?.includes('stdio'));
      const last = spawns.at(-1)?.argv ?? [];
      expectEqual(last.includes('--max-turns') && last[last.indexOf('--max-turns') + 1] === '7', true, `agent started with the cap: ${last.join(' ')}`);
      // /export saves the shown chat as the menu does
      await page.getByTestId('composer-input').fill('/export');
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('composer-input').press('Enter')]);
      expectEqual(download.suggestedFilename().endsWith('.md'), true, 'markdown file');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('settings: projects reorder by dragging and a moved folder is relocated', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const ids = [];
      for (const name of ['alpha', 'beta', 'gamma']) {
        const dir = join(host.base, name);
        mkdirSync(dir, { recursive: true });
        ids.push((await invoke('project_add', { path: dir, trust: true })).id);
      }
      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      const group = (id) => page.locator(`[data-project-id="${id}"]`);
      await group(ids[2]).getByTestId('project-drag-handle').dragTo(group(ids[0]));
      await waitFor(async () => (await invoke('projects_list')).map((p) => p.id).join() === [ids[2], ids[0], ids[1]].join(), { what: 'gamma moved first' });
      await waitFor(async () => (await page.locator('[data-project-id]').evaluateAll((els) => els.map((e) => e.dataset.projectId))).join() === [ids[2], ids[0], ids[1]].join(), {
        what: 'the sidebar shows the new order',
      });
      const moved = join(host.base, 'beta-moved');
      mkdirSync(moved);
      await group(ids[1]).getByTestId('project-menu-button').click();
      await page.getByTestId('project-relocate').click();
      await page.getByTestId('project-relocate-input').fill(moved);
      await page.getByTestId('project-relocate-input').press('Enter');
      await waitFor(async () => (await invoke('projects_list')).find((p) => p.id === ids[1])?.path === moved, { what: 'relocated' });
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
