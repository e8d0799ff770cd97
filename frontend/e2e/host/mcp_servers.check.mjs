// The MCP servers of Settings › Extensions against the real host and the agent CLI stand-in: a
// configured and a plugin server listed, a switch that reaches the open chat, a stdio server
// added and removed.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const peers = join(repo, 'tests/peers/node_modules/@modelcontextprotocol');

// The real reference servers, written into the agent home's configuration (~/.vorrel in the
// default shared mode).
function seedReal(host) {
  const agentHome = join(host.home, '.vorrel');
  mkdirSync(agentHome, { recursive: true });
  const everything = join(peers, 'server-everything/dist/index.js');
  const files = join(peers, 'server-filesystem/dist/index.js');
  writeFileSync(
    join(agentHome, 'config.toml'),
    `[mcp_servers.everything]\ncommand = "node"\nargs = ["${everything}", "stdio"]\n\n` +
      `[mcp_servers.files]\ncommand = "node"\nargs = ["${files}", "${host.base}"]\n\n` +
      '[mcp_servers.cat]\ncommand = "/usr/bin/cat"\n',
  );
}

// Starts a server exactly as `session/new` described it and lists its tools.
async function toolsOf(server) {
  const { Client } = await import(join(peers, 'sdk/dist/esm/client/index.js'));
  const { StdioClientTransport } = await import(join(peers, 'sdk/dist/esm/client/stdio.js'));
  const env = Object.fromEntries((server.env ?? []).map((e) => [e.name, e.value]));
  const transport = new StdioClientTransport({ command: server.command, args: server.args, env: { PATH: process.env.PATH, ...env } });
  const client = new Client({ name: 'e2e', version: '1.0.0' });
  await client.connect(transport);
  try {
    return (await client.listTools()).tools.map((t) => t.name);
  } finally {
    await client.close();
  }
}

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
  if (existsSync(join(peers, 'server-everything')) && existsSync(join(peers, 'server-filesystem'))) {
    await check('mcp: the chat carries the real servers, each starts from what it carried, the doctor and a failed inspect are shown', async () => {
      const host = await startHost({
        prepare: seedReal,
        standin: {
          vorrel: {
            mcpProbeTimeout: 20,
            commands: [{ words: ['inspect'], stderr: "error: unrecognized subcommand 'inspect'", exit: 2 }],
          },
        },
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        await page.getByTestId('composer-input').waitFor();
        await invoke('session_connect', {});
        const carried = recv(host, 'session/new').at(-1)?.message.params.mcpServers ?? [];
        expectEqual(names(carried).sort().join(','), 'cat,everything,files', 'the chat opened with every configured server');
        for (const name of ['everything', 'files']) {
          const tools = await toolsOf(carried.find((s) => s.name === name));
          expectEqual(tools.length > 0, true, `${name} lists its tools when started from what session/new carried`);
        }

        await page.evaluate(() => {
          window.location.hash = '#/settings/extensions/mcp';
        });
        const section = page.getByTestId('settings-page-extensions-mcp');
        const row = (name) => section.locator(`[data-testid="mcp-row"][data-name="${name}"]`);
        await row('everything').waitFor();
        await row('cat').waitFor();
        expectEqual(await section.getByTestId('mcp-inspect-error').innerText(), "error: unrecognized subcommand 'inspect'", 'the CLI speaks for itself');

        await section.getByTestId('mcp-check-all').click();
        const report = section.getByTestId('mcp-doctor-report');
        await report.waitFor({ timeout: 120_000 });
        const server = (name) => report.locator(`[data-testid="mcp-doctor-server"][data-name="${name}"]`);
        expectEqual(await server('everything').getAttribute('data-healthy'), 'true', 'the real server is healthy');
        expectEqual(await server('cat').getAttribute('data-healthy'), 'false', 'cat is no MCP server');
        expectEqual(await report.getAttribute('data-ok'), 'false', 'so not all is well');
        await shot(page, 'mcp-doctor-real');

        await section.getByTestId('mcp-add-name').fill('remote');
        await section.getByTestId('mcp-add-kind').selectOption('http');
        await section.getByTestId('mcp-add-url').fill('https://remote.example/mcp');
        await section.getByTestId('mcp-add-header').click();
        await section.getByTestId('mcp-add-header-name').fill('X-Team');
        await section.getByTestId('mcp-add-header-value').fill('blue');
        await section.getByTestId('mcp-add-submit').click();
        await row('remote').waitFor();
        await invoke('session_connect', {});
        const next = recv(host, 'session/new').at(-1).message.params.mcpServers.find((s) => s.name === 'remote');
        expectEqual(JSON.stringify([next?.type, next?.url, next?.headers]), JSON.stringify(['http', 'https://remote.example/mcp', [{ name: 'X-Team', value: 'blue' }]]), 'the URL server joins the next chat');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  } else {
    console.log('skip - mcp with the real servers (tests/peers/node_modules lacks the reference MCP servers)');
  }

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
        "A server's name may only hold Latin letters, digits, _ and - (for example docs-server).",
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
