// Adding an MCP server under a name that is set up already, as a reader of German: the page asks
// before the server's command and environment are given up, "Abbrechen" leaves the file as it
// was, and "Ersetzen" puts the new server in its place.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { checkNeeding } from './harness.mjs';

const BEFORE = '[mcp_servers.fs]\ncommand = "npx"\nargs = ["-y", "fs-server"]\n\n[mcp_servers.fs.env]\nFS_TOKEN = "keep-me"\n';

/** The agent's configuration (the user's own in the default shared mode) with one server. */
function seed(host) {
  host.config = join(host.home, '.vorrel', 'config.toml');
  mkdirSync(join(host.home, '.vorrel'), { recursive: true });
  writeFileSync(host.config, BEFORE);
}

export default async function ({ check: run, startHost, openPage, expectEqual, waitFor, shot }) {
  const check = checkNeeding(run);

  await check('mcp: a name already set up is replaced only once the user says so, in German', ['mcp_add', 'inspect_mcp'], async () => {
    const host = await startHost({ prepare: seed, settings: { locale: 'de', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/mcp';
      });
      const section = page.getByTestId('mcp-section');
      const form = page.getByTestId('mcp-add-form');
      await form.waitFor({ timeout: 20_000 });
      const fill = async () => {
        await form.getByTestId('mcp-add-name').fill('fs');
        await form.getByTestId('mcp-add-command').fill('node');
        await form.getByTestId('mcp-add-args').fill('server.js');
        await form.getByTestId('mcp-add-submit').click();
      };
      const dialog = page.getByRole('alertdialog', { name: 'Diesen MCP-Server ersetzen?' });

      await fill();
      await dialog.waitFor({ timeout: 20_000 });
      expectEqual(
        (await dialog.locator('p').innerText()).trim(),
        'Ein Server namens fs ist bereits eingerichtet. Beim Ersetzen gehen sein Befehl, seine Argumente, Umgebung und Header verloren; es gelten die hier eingegebenen.',
        'the question names the server and what would go',
      );
      await shot(page, 'mcp-replace-ask-de');
      await dialog.getByRole('button', { name: 'Abbrechen' }).click();
      await section.getByTestId('mcp-notice').filter({ hasText: 'fs bleibt, wie er war; nichts wurde hinzugefügt.' }).waitFor();
      expectEqual(readFileSync(host.config, 'utf8'), BEFORE, 'the server and its environment are kept');
      expectEqual(await form.getByTestId('mcp-add-command').inputValue(), 'node', 'what was typed stays');

      await form.getByTestId('mcp-add-submit').click();
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Ersetzen' }).click();
      await section.getByTestId('mcp-notice').filter({ hasText: 'fs ersetzt.' }).waitFor({ timeout: 20_000 });
      const after = readFileSync(host.config, 'utf8');
      expectEqual(after.includes('command = "node"') && !after.includes('keep-me'), true, `the new server in its place: ${after}`);
      await waitFor(async () => (await page.locator('[data-testid="mcp-row"][data-name="fs"]').count()) === 1 || null, { ms: 20_000, what: 'the server listed once' });
      await shot(page, 'mcp-replace-done-de');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
