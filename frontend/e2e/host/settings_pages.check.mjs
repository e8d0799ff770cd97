// The last Settings pages and the plan bar's chrome, against the real host with the stand-in agent:
// each page opened and its main action used (Composer, Account › Extras, Archived, Network,
// Shortcuts, About with the update preparation); a waiting plan folded into its chip and brought
// back after a reload, still answerable; a plan whose agent is gone closed and kept closed.
import { checkNeeding } from './harness.mjs';
import { chat, seeding, when } from './seed.mjs';

async function go(page, hash) {
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

export default async function ({ check: run, startHost, openPage, expectEqual, waitFor, shot }) {
  const check = checkNeeding(run);

  await check(
    'settings: Composer, Extras, Archived, Network, Shortcuts and About each do what they offer',
    ['settings_set', 'sessions_list', 'session_set_archived', 'session_delete', 'network_probe', 'import_tamsel_config', 'prepare_for_app_update', 'updater_status'],
    async () => {
      const host = await startHost({
        prepare: seeding([
          chat('s-live', 'Live chat'),
          chat('s-old', 'Old notes', { archived: true, updatedAt: '2026-02-01T10:00:00Z' }),
          chat('s-stale', 'Stale draft', { archived: true }),
        ]),
        scenario: { handlers: [when('hello', [{ chunk: 'Hello back.', messageId: 'm-hello' }])] },
        // the network test asks loopback ports where nothing listens: it reports them down, fast
        env: { VORREL_APP_AUTH_HOST: '127.0.0.1:1', VORREL_APP_CLI_CHAT_HOST: '127.0.0.1:1', VORREL_APP_API_HOST: '127.0.0.1:1' },
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        await page.getByTestId('composer-input').waitFor();
        const dialog = page.getByTestId('confirm-dialog');

        // Composer: the scope goes to the settings; Ctrl+Enter sends, Enter makes a new line.
        await go(page, '#/settings/general/composer');
        const composer = page.getByTestId('composer-page');
        // a settings file without a scope keeps the choices for every chat
        await composer.getByTestId('composer-scope-global').waitFor();
        await waitFor(() => composer.getByTestId('composer-scope-global').isChecked(), { what: 'the stored scope shown' });
        await composer.getByTestId('composer-scope-project').check();
        await composer.getByTestId('composer-note').getByText('Saved.').waitFor();
        expectEqual((await invoke('settings_get')).composerPrefsScope, 'project', 'the scope in the settings');
        await composer.getByTestId('composer-send-mod_enter').check();
        await composer.getByTestId('composer-draft-stats').check();
        await shot(page, 'settings-composer');
        await go(page, '#/workbench');
        await page.getByTestId('sidebar').getByRole('button', { name: 'Live chat' }).click();
        const input = page.getByTestId('composer-input');
        await input.fill('hello there');
        await page.getByTestId('composer-stats').getByText('11 characters · 2 words').waitFor();
        await input.press('Enter');
        expectEqual(await input.inputValue(), 'hello there\n', 'Enter made a new line instead of sending');
        await input.press('Control+Enter');
        await page.getByTestId('transcript').getByText('Hello back.').waitFor({ timeout: 30_000 });

        // Account › Extras: an import answers in words.
        await go(page, '#/settings/account/extras');
        await page.getByTestId('extras-import-tamsel').click();
        await page.getByTestId('extras-import-outcome').getByText('tamsel config not found in known locations').waitFor();

        // Archived: newest first; one chat unarchived, one deleted after its confirmation.
        await go(page, '#/settings/archived');
        const archived = page.getByTestId('archived-page');
        await archived.getByTestId('archived-row').nth(1).waitFor();
        const titles = await archived.getByTestId('archived-row').locator('strong').allInnerTexts();
        expectEqual(titles, ['Stale draft', 'Old notes'], 'the archived chats, newest first');
        await shot(page, 'settings-archived');
        await archived.getByTestId('archived-row').filter({ hasText: 'Old notes' }).getByRole('button', { name: 'Unarchive' }).click();
        await archived.getByTestId('archived-note').getByText('“Old notes” is back in the sidebar.').waitFor();
        await archived.getByTestId('archived-row').filter({ hasText: 'Stale draft' }).getByRole('button', { name: 'Delete' }).click();
        await dialog.getByText('Delete “Stale draft” and its messages for good? This cannot be undone.').waitFor();
        await dialog.getByRole('button', { name: 'Delete' }).click();
        await archived.getByTestId('archived-empty').waitFor();
        const rows = await invoke('sessions_list');
        expectEqual(rows.find((r) => r.id === 's-old')?.archived, false, 'Old notes unarchived at the host');
        expectEqual(rows.some((r) => r.id === 's-stale'), false, 'Stale draft deleted at the host');
        await go(page, '#/workbench');
        await page.getByTestId('sidebar').getByRole('button', { name: 'Old notes' }).waitFor();

        // Network: a wrong proxy is refused before saving; a good one is saved and tested.
        await go(page, '#/settings/runtime/network');
        const network = page.getByTestId('network-page');
        await network.getByTestId('network-mode-manual').check();
        await network.getByTestId('network-url').fill('ftp://proxy.lan');
        await network.getByTestId('network-problem').waitFor();
        expectEqual(await network.getByTestId('network-save').isDisabled(), true, 'Save waits for a usable URL');
        await network.getByTestId('network-url').fill('http://127.0.0.1:9');
        await network.getByTestId('network-user').fill('probe-user');
        await network.getByTestId('network-password').fill('net-pr0xy-pw');
        await network.getByTestId('network-no-proxy').fill('internal.lan');
        await network.getByTestId('network-save').click();
        await network.getByTestId('network-note').getByText('Saved. Agents started from now on use this route.').waitFor();
        const saved = await invoke('settings_get');
        expectEqual([saved.proxyMode, saved.proxyUrl, saved.proxyNoProxy], ['manual', 'http://probe-user:net-pr0xy-pw@127.0.0.1:9', 'internal.lan'], 'the proxy in the settings');
        // Opened again, the page keeps the password out of the address and hidden in its own field.
        await go(page, '#/settings/runtime/cli');
        await go(page, '#/settings/runtime/network');
        await waitFor(async () => (await network.getByTestId('network-url').inputValue()) === 'http://127.0.0.1:9', { what: 'the address without its credentials' });
        expectEqual(await network.getByTestId('network-password').getAttribute('type'), 'password', 'the password field hides it');
        expectEqual(await network.getByTestId('network-user').inputValue(), 'probe-user', 'the user name read back');
        await network.getByTestId('doctor-net-run').click();
        await network.getByTestId('doctor-net-summary').waitFor({ timeout: 60_000 });
        const report = await network.getByTestId('doctor-net').innerText();
        expectEqual(report.includes('Route: through a proxy (set by hand) http://127.0.0.1:9'), true, `the route of the test: ${report}`);
        expectEqual(report.includes('net-pr0xy-pw'), false, 'the proxy password never shows');
        await shot(page, 'settings-network');

        // Shortcuts: a clash is refused; the palette's new keys open it and the old ones do not.
        await go(page, '#/settings/shortcuts');
        const shortcuts = page.getByTestId('shortcuts-page');
        expectEqual(await shortcuts.getByTestId('shortcut-keys-palette').innerText(), 'Ctrl+K', 'the default keys');
        expectEqual(await shortcuts.getByTestId('shortcut-keys-send').innerText(), 'Ctrl+Enter', 'the send keys follow the composer');
        await shortcuts.getByTestId('shortcut-change-palette').click();
        await page.keyboard.press('Control+0');
        await shortcuts.getByTestId('shortcuts-note').getByText('Ctrl+0 is already taken by “Reset the zoom”; pick other keys.').waitFor();
        await shortcuts.getByTestId('shortcut-change-palette').click();
        await page.keyboard.press('Control+Shift+P');
        await shortcuts.getByTestId('shortcuts-note').getByText('Now Ctrl+Shift+P.').waitFor();
        expectEqual(await shortcuts.getByTestId('shortcut-keys-palette').innerText(), 'Ctrl+Shift+P', 'the new keys shown');
        await shot(page, 'settings-shortcuts');
        await go(page, '#/workbench');
        await page.getByTestId('composer-input').waitFor();
        await page.keyboard.press('Control+k');
        await page.waitForTimeout(300);
        expectEqual(await page.getByTestId('command-palette').count(), 0, 'the old keys no longer open the palette');
        expectEqual(await page.getByTestId('search-dialog').count(), 0, 'nor anything else');
        await page.keyboard.press('Control+Shift+P');
        await page.getByTestId('command-palette').waitFor();
        await page.keyboard.press('Escape');

        // About: the version, the licences, and the update preparation answered in words.
        await go(page, '#/settings/about');
        const about = page.getByTestId('about-page');
        await about.getByTestId('about-version').getByText('Version 0.2.33').waitFor();
        await about.getByTestId('about-page-components').getByText('React').waitFor();
        await about.getByTestId('app-updater-status').waitFor();
        await about.getByTestId('about-prepare-button').click();
        await dialog.getByRole('button', { name: 'Prepare for update' }).click();
        await about.getByTestId('about-prepare-note').getByText(/^Ready for the update/).waitFor({ timeout: 30_000 });
        await waitFor(() => host.log().includes('managed processes stopped; safe to relaunch'), { ms: 15_000, what: 'the preparation in the log' });
        expectEqual(await about.getByTestId('about-prepare-button').isDisabled(), true, 'a prepared app offers it no more');
        await shot(page, 'settings-about');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );

  await check(
    'a waiting plan folds into a chip that survives a reload and still answers; a plan whose agent is gone stays closed',
    ['session_plan_chrome_get', 'session_plan_chrome_set', 'session_resolve_plan', 'agents_recycle_all'],
    async () => {
      const host = await startHost({
        prepare: seeding([chat('s-plan', 'Plan chat')]),
        scenario: { handlers: [when('plan', [{ exitPlan: {}, as: 'plan' }, { chunk: 'Plan outcome: ${answers.plan.result.outcome}.', messageId: 'm-plan' }])] },
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        const openChat = () => page.getByTestId('sidebar').getByRole('button', { name: 'Plan chat' }).click();
        await openChat();
        const send = async (text) => {
          await page.getByTestId('composer-input').fill(text);
          await page.keyboard.press('Enter');
          await page.getByTestId('transcript').getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
        };
        const bar = page.getByTestId('plan-bar');
        const chip = page.getByTestId('plan-chip');
        const chrome = () => invoke('session_plan_chrome_get', { sessionId: 's-plan' });

        await send('make a plan');
        await bar.getByRole('button', { name: 'Approve & build' }).waitFor({ timeout: 30_000 });
        await bar.getByTestId('plan-fold').click();
        await chip.waitFor();
        expectEqual(await bar.count(), 0, 'the folded bar leaves only its chip');
        await waitFor(async () => (await chrome())?.barDismissed === true, { what: 'the fold stored' });
        const folded = await chrome();
        expectEqual([folded.visible, folded.userClosed, folded.rpcId !== null], [true, false, true], 'the stored bar still waits on its request');
        await shot(page, 'plan-chip');

        await page.reload();
        await page.getByTestId('composer-input').waitFor();
        if ((await chip.count()) === 0) await openChat();
        await chip.waitFor({ timeout: 15_000 });
        await chip.click();
        await bar.getByRole('button', { name: 'Approve & build' }).click();
        await page.getByTestId('transcript').getByText(/Plan outcome: approved/).waitFor({ timeout: 30_000 });
        await bar.waitFor({ state: 'detached' });

        // A plan whose agent is gone can no longer be answered: the bar says so and closes for good.
        await send('another plan');
        await bar.getByRole('button', { name: 'Approve & build' }).waitFor({ timeout: 30_000 });
        await invoke('agents_recycle_all');
        await bar.getByTestId('plan-not-waiting').waitFor({ timeout: 15_000 });
        await bar.getByRole('button', { name: 'Close the plan' }).click();
        await bar.waitFor({ state: 'detached' });
        await waitFor(async () => (await chrome())?.userClosed === true, { what: 'the close stored' });
        await page.reload();
        await page.getByTestId('composer-input').waitFor();
        await openChat();
        await page.getByTestId('transcript').getByText('another plan', { exact: true }).waitFor({ timeout: 15_000 });
        await page.waitForTimeout(500);
        expectEqual([await bar.count(), await chip.count()], [0, 0], 'the closed bar stays closed after a reload');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
}
