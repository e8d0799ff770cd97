// Settings › Extensions › Plugins against the real host with the agent stand-in, whose plugins
// and marketplaces live in the test's HOME: install after trusting the code, switch off (kept
// after a reload), uninstall; add a marketplace and install the plugin it offers.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

async function openPlugins(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/extensions/plugins';
  });
  await page.getByTestId('plugins-section').waitFor();
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('plugins: a plugin installs only after its code is trusted, switches off for good and uninstalls', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await openPlugins(page);
      await waitFor(async () => (await page.getByTestId('plugins-section').innerText()).includes('No plugins are installed.'), { what: 'empty list' });
      await page.getByTestId('plugin-install-source').fill('tools');
      await page.getByTestId('plugin-install').click();
      const dialog = page.getByTestId('plugin-install-dialog');
      await dialog.waitFor();
      expectEqual((await dialog.innerText()).includes('run on this computer'), true, 'the dialog says the code will run');
      await shot(page, 'plugin-trust');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      expectEqual(host.transcript().some((e) => e.event === 'start' && e.argv?.[1] === 'install'), false, 'cancel installs nothing');
      await page.getByTestId('plugin-install').click();
      await dialog.getByTestId('plugin-install-trust').click();
      const row = page.locator('[data-testid="plugin-row"][data-name="tools"]');
      await row.waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('plugins-notice').innerText()).includes('Installed tools'), { what: 'install notice' });
      expectEqual(await row.getByTestId('plugin-switch').isChecked(), true, 'enabled after install');
      await row.getByTestId('plugin-switch').click();
      await waitFor(async () => (await invoke('plugins_list')).plugins[0]?.enabled === false, { ms: 15_000, what: 'switched off' });
      await page.reload();
      await openPlugins(page);
      await row.waitFor();
      await waitFor(async () => !(await row.getByTestId('plugin-switch').isChecked()), { what: 'still off after reload' });
      await row.getByTestId('plugin-details').click();
      await waitFor(async () => (await page.getByTestId('plugin-details-text').innerText()).includes('tools 1.0.0'), { what: 'details shown' });
      await shot(page, 'plugins-list');
      await row.getByTestId('plugin-uninstall').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Uninstall' }).click();
      await row.waitFor({ state: 'detached', timeout: 15_000 });
      expectEqual((await invoke('plugins_list')).plugins.length, 0, 'gone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('plugins: an added marketplace offers its plugin, which installs through the same trust dialog', async () => {
    const host = await startHost();
    try {
      const market = join(host.base, 'acme-market');
      mkdirSync(join(market, 'plugins', 'demo', '.vorrel-plugin'), { recursive: true });
      writeFileSync(join(market, 'plugins', 'demo', '.vorrel-plugin', 'plugin.json'), JSON.stringify({ name: 'demo', description: 'A demo plugin' }));
      const { page, invoke, assertClean, close } = await openPage(host);
      await openPlugins(page);
      await page.getByTestId('marketplace-source').fill(market);
      await page.getByTestId('marketplace-add').click();
      await page.locator('[data-testid="marketplace-row"][data-name="acme-market"]').waitFor({ timeout: 15_000 });
      const offered = page.locator('[data-testid="offered-row"][data-name="demo"]');
      await offered.waitFor({ timeout: 15_000 });
      expectEqual((await offered.innerText()).includes('A demo plugin'), true, 'description shown');
      await offered.getByTestId('offered-install').click();
      await page.getByTestId('plugin-install-dialog').getByTestId('plugin-install-trust').click();
      await page.locator('[data-testid="plugin-row"][data-name="demo"]').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.locator('[data-testid="offered-row"]').count()) === 0, { what: 'no longer offered once installed' });
      expectEqual((await invoke('plugins_list')).plugins.map((p) => p.name), ['demo'], 'installed');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
