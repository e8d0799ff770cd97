// What a new user meets on the page, against the real host on the headless shell: a project
// added through the page's own folder chooser, sign-in with both flows and sign-out, a reload
// during a reply, a host that stops answering and comes back.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

function storedProjects(host) {
  const file = join(host.dataRoot, 'projects.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
}

async function bodyText(page) {
  return (await page.locator('body').innerText()).slice(0, 800);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('newcomer: add project opens the page folder chooser where the shell has no dialog', async () => {
    const host = await startHost({
      prepare: async (h) => {
        mkdirSync(join(h.home, 'code', 'demo-proj', 'src'), { recursive: true });
        mkdirSync(join(h.home, 'code', 'other'), { recursive: true });
        mkdirSync(join(h.home, 'notes'), { recursive: true });
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('sidebar-add-project').click();
      const chooser = page.getByTestId('folder-chooser');
      await chooser.waitFor({ timeout: 10_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${await bodyText(page)}`);
      });
      // the home folder comes first
      await waitFor(async () => (await page.getByTestId('folder-chooser-path').inputValue()) === `${host.home}/`, { what: 'home folder' }).catch(
        async (e) => {
          throw new Error(`${e.message}\n${await chooser.innerText()}`);
        },
      );
      expectEqual(await page.getByTestId('folder-chooser-entry').allTextContents(), ['code/', 'notes/'], 'folders of home');
      // typing narrows, Tab completes the only match and opens it
      await page.getByTestId('folder-chooser-path').fill(`${host.home}/co`);
      await page.getByTestId('folder-chooser-path').press('Tab');
      await waitFor(async () => (await page.getByTestId('folder-chooser-path').inputValue()) === `${host.home}/code/`, { what: 'completed path' });
      await waitFor(async () => (await page.getByTestId('folder-chooser-entry').allTextContents()).join() === 'demo-proj/,other/', {
        what: 'children of the completed folder',
      });
      await page.getByTestId('folder-chooser-entry').filter({ hasText: 'demo-proj/' }).click();
      await waitFor(async () => (await page.getByTestId('folder-chooser-entry').allTextContents()).join() === 'src/', { what: 'project children' });
      await shot(page, 'folder-chooser');
      await page.getByTestId('folder-chooser-choose').click();
      const added = await waitFor(() => storedProjects(host).find((p) => p.path === join(host.home, 'code', 'demo-proj')), {
        what: 'the chosen folder in projects.json',
      });
      expectEqual(added.trusted, false, 'trust is a step of its own');
      // the chooser closes once the host has answered the add, a moment after it wrote the row
      await chooser.waitFor({ state: 'detached' });
      await page.getByText('demo-proj').first().waitFor();
      expectEqual(await page.getByTestId('notice-banner').count(), 0, 'no error banner');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: sign in with the browser code, sign out, sign in with the device code', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/official';
      });
      await page.getByTestId('account-section').waitFor();
      await page.getByTestId('account-login-oauth').click();
      await page.getByTestId('account-code-input').waitFor();
      await page.getByTestId('account-code-input').fill('PASTED-42');
      await page.getByTestId('account-code-submit').click();
      const result = page.getByTestId('account-login-result');
      await result.waitFor({ timeout: 40_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${await bodyText(page)}\n${host.output().slice(-1500)}`);
      });
      expectEqual(await result.getAttribute('class'), 'ok', `browser sign-in result: ${await result.innerText()}`);
      await waitFor(async () => (await page.getByTestId('account-identity').textContent()).includes('standin@example.invalid'), {
        what: 'identity after the browser sign-in',
      });
      const auth = JSON.parse(readFileSync(join(host.home, '.vorrel', 'auth.json'), 'utf8'));
      expectEqual(auth['standin-user'].access_token, 'standin-access-PASTED-42', 'the pasted code reached the CLI');

      await page.getByTestId('account-logout').click();
      await waitFor(async () => (await page.getByTestId('account-logout').count()) === 0, { ms: 20_000, what: 'signed out' });
      expectEqual(existsSync(join(host.home, '.vorrel', 'auth.json')), false, 'sign-in file gone');

      await page.getByTestId('account-login-device').click();
      await page.getByTestId('account-device-code').waitFor({ timeout: 40_000 });
      expectEqual(await page.getByTestId('account-login-result').getAttribute('class'), 'ok', 'device sign-in result');
      await waitFor(async () => (await page.getByTestId('account-logout').count()) === 1, { what: 'signed in again' });
      await shot(page, 'newcomer-signed-in');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  const when = (word, steps) => ({
    method: 'session/prompt',
    params: { prompt: [{ text: { $contains: word } }] },
    steps,
    result: { stopReason: 'end_turn' },
  });
  const replyScenario = {
    handlers: [
      when('long', [{ chunks: Array.from({ length: 200 }, (_, i) => `part ${i} `), chunkInterval: 0.2, messageId: 'm-long' }]),
      when('date', [
        { chunk: 'Checking. ', messageId: 'm-date' },
        { permission: { toolCall: { toolCallId: 'p1', title: 'Print the date', kind: 'execute', rawInput: { command: 'date' } } }, as: 'p1' },
        { chunk: 'Decision: ${answers.p1.result.outcome.optionId}.', messageId: 'm-date' },
      ]),
    ],
  };

  async function sendFromComposer(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
  }

  await check('newcomer: a reload during a reply reopens the chat with its state and Stop, and Stop ends the turn', async () => {
    const host = await startHost({ scenario: replyScenario });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'a long answer please');
      await page.getByTestId('stop-button').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('part 3'), { ms: 20_000, what: 'streaming' });
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      // the same chat, its state and Stop, without waiting for the turn to end
      await page.getByTestId('stop-button').waitFor({ timeout: 10_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${await bodyText(page)}`);
      });
      expectEqual(await page.locator('.chat-header .state').textContent(), 'Working', 'state after the reload');
      expectEqual((await page.getByTestId('chat').innerText()).includes('a long answer please'), true, 'the chat is shown');
      await shot(page, 'reload-streaming');
      await page.getByTestId('stop-button').click();
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 15_000 });
      const stopped = host.transcript().filter((e) => e.method === 'session/cancel' || e.event === 'cancel' || JSON.stringify(e).includes('session/cancel'));
      expectEqual(stopped.length > 0, true, 'the agent was told to cancel');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: a reload while a permission waits shows its bar again', async () => {
    const host = await startHost({ scenario: replyScenario });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'what is the date');
      await page.getByTestId('permission-bar').waitFor({ timeout: 20_000 });
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await page.getByTestId('permission-bar').waitFor({ timeout: 10_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${await bodyText(page)}`);
      });
      expectEqual((await page.getByTestId('permission-bar').innerText()).includes('Print the date'), true, 'the waiting request');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: while the host is gone the page says so, keeps the typed message and sends it once when it is back', async () => {
    const host = await startHost();
    let frozen = false;
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'first message');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: first message'), { ms: 20_000, what: 'first reply' });
      // the turn over, so that the next message is not one for the chat's queue (the reply's text
      // can show before its turn's end on a busy machine)
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      process.kill(host.pid, 'SIGSTOP');
      frozen = true;
      await page.getByTestId('host-lost-banner').waitFor({ timeout: 15_000 });
      expectEqual(await page.getByTestId('host-lost-banner').textContent(), 'Connection to the app lost — reconnecting…', 'banner');
      await sendFromComposer(page, 'typed while gone');
      await page.getByTestId('unsent-message').waitFor();
      await page.getByTestId('composer-input').fill('a draft kept');
      await shot(page, 'host-lost');
      process.kill(host.pid, 'SIGCONT');
      frozen = false;
      await page.getByTestId('host-lost-banner').waitFor({ state: 'detached', timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: typed while gone'), {
        ms: 20_000,
        what: 'the kept message answered',
      });
      expectEqual(await page.getByTestId('unsent-message').count(), 0, 'nothing left unsent');
      const prompts = host.transcript().filter((e) => JSON.stringify(e).includes('typed while gone') && JSON.stringify(e).includes('session/prompt'));
      expectEqual(prompts.length, 1, 'the kept message reached the agent once');
      // the draft survives a reload
      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      expectEqual(await page.getByTestId('composer-input').inputValue(), 'a draft kept', 'draft after reload');
      await assertClean();
      await close();
    } finally {
      if (frozen) process.kill(host.pid, 'SIGCONT');
      await host.stop();
    }
  });

  await check('newcomer: the composer picks the chat model; /automations says what will be there and leads back', async () => {
    const cache = {
      origin: 'e2e',
      fetched_at: '2026-12-01T00:00:00Z',
      models: { 'vorrel-4.6': { name: 'Vorrel 4.6' }, 'vorrel-4.6-mini': { name: 'Vorrel 4.6 mini' } },
    };
    const host = await startHost({
      prepare: async (h) => {
        for (const dir of [join(h.home, '.vorrel'), join(h.dataRoot, 'agent-home')]) {
          mkdirSync(dir, { recursive: true });
          writeFileSync(join(dir, 'models_cache.json'), JSON.stringify(cache));
        }
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'hello there');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: hello there'), { ms: 20_000, what: 'reply' });
      const select = page.getByTestId('model-select');
      await select.waitFor();
      const options = await select.locator('option').evaluateAll((els) => els.map((e) => e.value));
      expectEqual(options.includes('vorrel-4.6-mini'), true, `models offered: ${options}`);
      await select.selectOption('vorrel-4.6-mini');
      await page.getByText(/^Model: /).waitFor();
      const [chat] = await invoke('sessions_list');
      const prefs = await invoke('composer_prefs_resolve', { projectId: chat.projectId ?? null, sessionId: chat.id });
      expectEqual(prefs.modelId, 'vorrel-4.6-mini', 'the chat model after the pick');
      await waitFor(() => host.transcript().some((e) => JSON.stringify(e).includes('vorrel-4.6-mini') && JSON.stringify(e).includes('set_model')), {
        what: 'the live agent switched',
      });
      // /model with an argument confirms and leaves nothing in the composer
      await page.getByTestId('composer-input').fill('vorrel-4.6 /model');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByText('Model: vorrel-4.6', { exact: true }).waitFor();
      expectEqual(await page.getByTestId('composer-input').inputValue(), '', 'composer after /model');
      await waitFor(async () => (await select.inputValue()) === 'vorrel-4.6', { what: 'picker follows /model' }).catch(async (e) => {
        const now = await invoke('composer_prefs_resolve', { projectId: chat.projectId ?? null, sessionId: chat.id });
        throw new Error(`${e.message}: picker ${await select.inputValue()}, host ${JSON.stringify(now)}`);
      });

      await page.evaluate(() => {
        window.location.hash = '#/automations';
      });
      await page.getByTestId('automations-pane').waitFor();
      expectEqual((await page.getByTestId('automations-pane').innerText()).includes('on a schedule'), true, 'what automations will be');
      await page.getByTestId('pane-back').click();
      await page.getByTestId('composer-input').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: the permissions page switches the session data mode, then its rules save and say so', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/general/permissions';
      });
      await page.getByTestId('permissions-section').waitFor();
      await page.getByText('Switch the session data mode to independent to edit them.').waitFor();
      expectEqual(await page.getByTestId('permission-mode-default').isDisabled(), true, 'read-only in the shared mode');
      await page.getByTestId('session-data-mode-independent').click();
      await waitFor(async () => !(await page.getByTestId('permission-mode-default').isDisabled()), { what: 'editable after the switch' });
      expectEqual((await invoke('settings_get')).sessionDataMode, 'independent', 'the stored mode');
      await page.getByTestId('permission-rules-allow').fill('Bash(ls:*)');
      await page.getByTestId('permission-rules-save').click();
      await page.getByTestId('permission-rules-saved').waitFor();
      expectEqual((await invoke('permission_rules_get')).allow, ['Bash(ls:*)'], 'the saved rule');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: with no agent CLI a send shows why, with the set-CLI-path action, and a later error keeps it', async () => {
    // no stand-ins on PATH: the CLI is nowhere to be found
    const host = await startHost({ env: { PATH: '/usr/bin:/bin' } });
    try {
      const { page, assertClean, close } = await openPage(host);
      // the first-run set-up comes first; this user goes on without a CLI
      await page.getByTestId('setup-skip').click();
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.__seen = [];
        for (const n of ['session://state', 'session://turn_error', 'session://error']) window.__VORREL_INTERNALS__.listen(n, (p) => window.__seen.push([n, p]));
      });
      await sendFromComposer(page, 'hello without a CLI');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 20_000 });
      await waitFor(async () => (await banner.getAttribute('data-code')) === 'CLI_NOT_FOUND', { what: 'the cause' }).catch(async (e) => {
        const st = await page.evaluate(() => window.__VORREL_INTERNALS__.invoke('session_get_state', {}));
        throw new Error(`${e.message}: ${await banner.innerText()}\n${JSON.stringify(st)}\n${JSON.stringify(await page.evaluate(() => window.__seen))}`);
      });
      // a second send fails the same way; the cause stays
      await sendFromComposer(page, 'and again');
      await waitFor(async () => (await page.getByTestId('error-banner').getAttribute('data-code')) === 'CLI_NOT_FOUND', { what: 'the cause kept' }).catch(
        async (e) => {
          throw new Error(`${e.message}: ${await page.getByTestId('error-banner').innerText()}`);
        },
      );
      await shot(page, 'no-cli');
      await banner.getByRole('button', { name: 'Set CLI path' }).click();
      await waitFor(() => page.evaluate(() => window.location.hash === '#/settings/runtime/cli'), { what: 'the CLI settings' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: the official API key saves and shows only that a key is stored; Ctrl+K finds a chat', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'remember the word pumpkin');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: remember the word pumpkin'), { ms: 20_000, what: 'reply' });
      await page.getByRole('button', { name: 'New chat' }).first().click();
      await page.getByTestId('chat-empty').waitFor();
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('pumpkin');
      await page.getByTestId('search-hit').first().waitFor({ timeout: 10_000 });
      await page.getByTestId('search-hit').first().click();
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('remember the word pumpkin'), { what: 'the found chat opened' });

      await page.evaluate(() => {
        window.location.hash = '#/settings/account/official';
      });
      await page.getByTestId('official-key').waitFor();
      expectEqual(await page.getByTestId('official-key-state').textContent(), 'No key stored.', 'before');
      await page.getByTestId('official-key-input').fill('sk-official-e2e');
      await page.getByTestId('official-key-save').click();
      await page.getByTestId('official-key-note').waitFor();
      expectEqual(await page.getByTestId('official-key-state').textContent(), 'A key is stored.', 'after');
      expectEqual(await page.getByTestId('official-key-input').inputValue(), '', 'the field does not keep the key');
      expectEqual((await page.getByTestId('official-key-input').getAttribute('placeholder')).includes('•'), true, 'masked');
      const masked = await invoke('secrets_get_masked');
      expectEqual([masked.hasOfficialKey, JSON.stringify(masked).includes('sk-official-e2e')], [true, false], 'the host never hands the key back');
      expectEqual((await page.locator('body').innerText()).includes('sk-official-e2e'), false, 'the key is not shown');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: the chat menu forks and moves a chat; the project menu renames, pins and removes', async () => {
    const host = await startHost({
      prepare: async (h) => {
        const dir = join(h.base, 'work', 'demo-proj');
        mkdirSync(dir, { recursive: true });
        const project = { id: 'p-demo', name: 'demo-proj', path: dir, trusted: true, lastOpenedAt: '2026-03-01T10:00:00Z', pathOk: true, pinned: false, system: false };
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'a chat to fork');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: a chat to fork'), { ms: 20_000, what: 'reply' });
      await waitFor(async () => (await invoke('sessions_list')).length === 1, { what: 'the chat listed' });
      const [original] = await invoke('sessions_list');
      const row = page.locator(`[data-session-id="${original.id}"]`);
      await row.hover();
      await row.locator('.session-menu-button').click();
      await row.getByTestId('session-fork').click();
      const fork = await waitFor(async () => (await invoke('sessions_list')).find((x) => x.id !== original.id), { what: 'the fork' });
      await page.locator(`[data-session-id="${fork.id}"] .session-item.active`).waitFor();
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('a chat to fork'), { what: 'the fork shows the copied chat' });

      const forkRow = page.locator(`[data-session-id="${fork.id}"]`);
      await forkRow.hover();
      await forkRow.locator('.session-menu-button').click();
      await forkRow.getByTestId('session-move').click();
      await forkRow.getByTestId('session-move-target').selectOption('p-demo');
      await waitFor(async () => (await invoke('sessions_list')).find((x) => x.id === fork.id)?.projectId === 'p-demo', { what: 'the fork moved' });
      await page.locator('[data-project-id="p-demo"]').locator(`[data-session-id="${fork.id}"]`).waitFor();

      const group = page.locator('[data-project-id="p-demo"]');
      await group.getByTestId('project-menu-button').click();
      await group.getByTestId('project-rename').click();
      await group.getByTestId('project-rename-input').fill('renamed-proj');
      await group.getByTestId('project-rename-input').press('Enter');
      await waitFor(() => storedProjects(host)[0]?.name === 'renamed-proj', { what: 'renamed in projects.json' });
      await group.getByText('renamed-proj').waitFor();
      await group.getByTestId('project-menu-button').click();
      await group.getByTestId('project-pin').click();
      await waitFor(() => storedProjects(host)[0]?.pinned === true, { what: 'pinned' });
      await group.getByTestId('project-menu-button').click();
      await group.getByTestId('project-remove').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
      await waitFor(() => storedProjects(host).length === 0, { what: 'removed from projects.json' });
      await page.locator('[data-project-id="p-demo"]').waitFor({ state: 'detached' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newcomer: Runtime › Pool restarts every agent after asking', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'start an agent');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: start an agent'), { ms: 20_000, what: 'reply' });
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/pool';
      });
      await page.getByTestId('pool-page').waitFor();
      await page.getByTestId('pool-recycle-all').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Restart all' }).click();
      await page.getByTestId('pool-note').waitFor();
      expectEqual(await page.getByTestId('pool-note').textContent(), 'All agent processes were ended.', 'the outcome');
      await waitFor(() => host.transcript().some((e) => /signal|exit|eof/i.test(JSON.stringify(e))), { what: 'the agent ended' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
