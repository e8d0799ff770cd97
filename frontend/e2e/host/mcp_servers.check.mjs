// The MCP servers of Settings › Extensions against the real host and the agent CLI stand-in: a
// configured and a plugin server listed, a switch that reaches the open chat, a stdio server
// added and removed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

function seed(host) {
  const vorrel = join(host.home, '.vorrel');
  const plugin = join(vorrel, 'installed-plugins', 'market', 'tools');
  mkdirSync(join(plugin, 'dist', 'mcp'), { recursive: true });
  writeFileSync(
    join(vorrel, 'config.toml'),
    '[plugins]\nenabled = ["market/tools"]\n\n' +
      '[mcp_servers.fs]\ncommand = "npx"\nargs = ["-y", "fs-server"]\n\n' +
      '[mcp_servers.docs]\nurl = "https://docs.example/mcp"\n',
  );
  writeFileSync(
    join(vorrel, 'installed-plugins', 'registry.json'),
    JSON.stringify({ repos: { market: { path: join(vorrel, 'installed-plugins', 'market'), plugins: { tools: { subdir: 'tools' } } } } }),
  );
  writeFileSync(
    join(plugin, '.mcp.json'),
    JSON.stringify({ mcpServers: { 'tool-box': { command: 'node', args: ['${VORREL_PLUGIN_ROOT}/dist/mcp/server.mjs'] } } }),
  );
}

const recv = (host, method) => host.transcript().filter((r) => r.event === 'recv' && r.message?.method === method);
const names = (list) => (list ?? []).map((s) => s.name);

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('mcp: the tab lists the servers, a switch reaches the open chat, a stdio server comes and goes', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await invoke('session_connect', {});
      const opened = recv(host, 'session/new');
      expectEqual(names(opened.at(-1)?.message.params.mcpServers).sort().join(','), 'docs,fs,tool-box', 'the chat opened with every server');

      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/mcp';
      });
      const section = page.getByTestId('settings-page-extensions-mcp');
      const row = (name) => section.locator(`[data-testid="mcp-row"][data-name="${name}"]`);
      await row('fs').waitFor();
      await row('tool-box').waitFor();
      expectEqual((await row('tool-box').innerText()).includes('plugin tools'), true, 'the plugin row names its plugin');
      expectEqual((await row('fs').innerText()).includes('npx -y fs-server'), true, 'the configured row shows its target');

      await row('docs').getByTestId('mcp-switch').click();
      await section.getByTestId('mcp-hot-updated').waitFor();
      const update = await waitFor(() => recv(host, '_zentari/session/update_mcp_servers').at(-1) ?? null, {
        what: 'the hot update of the open chat',
      });
      expectEqual(names(update.message.params.mcpServers).includes('docs'), false, 'the switched-off server left the chat');
      await waitFor(async () => !(await row('docs').getByTestId('mcp-switch').isChecked()), { what: 'the switch to show off' });

      await section.getByTestId('mcp-add-name').fill('a.b');
      await section.getByTestId('mcp-add-command').fill('node');
      await section.getByTestId('mcp-add-submit').click();
      await section.getByTestId('mcp-error').waitFor();
      expectEqual(
        await section.getByTestId('mcp-error').innerText(),
        'MCP server name may only contain letters, digits, _ and -',
        'the refusal is shown',
      );
      await section.getByTestId('mcp-add-name').fill('added');
      await section.getByTestId('mcp-add-args').fill('server.js\n--stdio');
      await section.getByTestId('mcp-add-env').click();
      await section.getByTestId('mcp-add-env-name').fill('ROOT');
      await section.getByTestId('mcp-add-env-value').fill('/tmp');
      await section.getByTestId('mcp-add-submit').click();
      await row('added').waitFor();
      await invoke('session_connect', {});
      const next = recv(host, 'session/new').at(-1).message.params.mcpServers;
      const added = next.find((s) => s.name === 'added');
      expectEqual(
        JSON.stringify([added?.name, added?.command, added?.args, added?.env]),
        JSON.stringify(['added', 'node', ['server.js', '--stdio'], [{ name: 'ROOT', value: '/tmp' }]]),
        'the next chat has the added server',
      );
      expectEqual(names(next).includes('docs'), false, 'and not the switched-off one');
      await shot(page, 'mcp-servers');

      await row('added').getByTestId('mcp-remove').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
      await waitFor(async () => (await row('added').count()) === 0, { what: 'the removed server to leave the list' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
