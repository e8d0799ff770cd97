// The chat road against an agent on the public ACP SDK (tests/peers/sdk_agent.mjs) instead of
// the stand-in: a reply with its thought, a tool card with its update, a plan, a permission
// request whose id is 0, Stop, and the MCP switch of a live chat, which such an agent answers
// with -32601 so that the app restarts it softly with the new servers. It runs once on the SDK
// release the peers pin (tests/peers/package.json) and once on the newest release
// (tests/peers/sdk-latest, installed by scripts/bootstrap).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { installedSdks } from './sdk_peers.mjs';

const recv = (host, method) => host.transcript().filter((r) => r.program === 'sdk-agent' && r.event === 'recv' && r.message?.method === method);

// The agent home of the default shared mode is ~/.vorrel.
function seed(host) {
  const agentHome = join(host.home, '.vorrel');
  mkdirSync(agentHome, { recursive: true });
  writeFileSync(join(agentHome, 'config.toml'), '[mcp_servers.notes]\ncommand = "/usr/bin/cat"\n\n[mcp_servers.docs]\nurl = "http://127.0.0.1:9/mcp"\n');
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const { sdk, version } of installedSdks('the SDK agent checks')) {
    await check(`sdk agent ${version} (${sdk.name}): reply, tool card, plan, permission, stop and the MCP switch`, () => road(sdk, version));
  }

  async function road(sdk, version) {
    const host = await startHost({ agent: 'sdk', prepare: seed, env: sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {} });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      const send = async (text) => {
        await page.getByTestId('composer-input').fill(text);
        await page.getByTestId('composer-input').press('Enter');
      };
      const idle = () => page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });

      await send('hello there');
      await waitFor(() => host.transcript().some((r) => r.program === 'sdk-agent' && r.event === 'start'), { what: 'the SDK agent to start' });
      expectEqual(
        host.transcript().find((r) => r.program === 'sdk-agent' && r.event === 'start')?.sdkVersion,
        version,
        'the agent runs on the SDK under check',
      );
      await waitFor(async () => (await chat.innerText()).includes('Hello from the SDK agent'), { ms: 30_000, what: 'the streamed reply' });
      await idle();
      const opened = recv(host, 'session/new').at(-1);
      expectEqual(
        (opened?.message.params.mcpServers ?? []).map((s) => s.name).sort().join(','),
        'docs,notes',
        'the chat was opened with the configured servers',
      );

      await send('use a tool');
      const card = chat.getByTestId('tool-card').first();
      await card.waitFor({ timeout: 30_000 });
      await waitFor(async () => (await card.getAttribute('class')).includes('status-completed'), { what: 'the tool card to complete' });
      await idle();

      // A plan that asks for no approval opens no bar: its record is kept for the chat.
      await send('make a plan');
      await waitFor(async () => (await chat.innerText()).includes('Plan made'), { ms: 30_000, what: 'the reply after the plan' });
      await idle();
      const [chatRow] = (await invoke('sessions_list')) ?? [];
      await waitFor(
        async () => JSON.stringify((await invoke('session_plan_chrome_get', { sessionId: chatRow?.id }))?.entries ?? []).includes('Write the change'),
        { what: 'the plan kept for the chat' },
      );

      await send('ask permission');
      const bar = page.getByTestId('permission-bar');
      await bar.waitFor({ timeout: 30_000 });
      await bar.getByRole('button', { name: 'Allow once', exact: true }).click();
      await waitFor(async () => (await chat.innerText()).includes('Permission granted'), { ms: 30_000, what: 'the granted permission' });
      await idle();

      await send('wait for me');
      await page.getByTestId('stop-button').click();
      await waitFor(() => recv(host, 'session/cancel').length > 0, { what: 'session/cancel at the agent' });
      await idle();

      // The switch: the agent does not know the extension method, so the app retires it softly;
      // the next message goes to a new one with the servers left on. The host keeps a spare agent
      // started beside the chat's, and when that one starts is its own: the agent retired is the
      // one the update went to, and a new one is any other.
      const alive = (pid) => {
        try {
          process.kill(pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      await invoke('extensions_set_mcp', { name: 'docs', enabled: false });
      const update = await waitFor(() => recv(host, '_zentari/session/update_mcp_servers')[0], { what: 'the hot update to reach the agent' });
      expectEqual(recv(host, 'session/cancel').at(-1)?.pid, update.pid, 'the update went to the chat\'s agent');
      await page.getByTestId('toast').filter({ hasText: 'Agent reloaded with new settings' }).waitFor({ timeout: 30_000 });
      await waitFor(() => !alive(update.pid), { ms: 10_000, what: 'the old agent process to end after -32601' });
      await send('hello again');
      const next = await waitFor(
        () => recv(host, 'session/prompt').find((r) => JSON.stringify(r.message.params.prompt).includes('hello again')),
        { ms: 30_000, what: 'the next message at an agent' },
      );
      expectEqual(next.pid !== update.pid, true, 'a new agent takes the next message');
      await waitFor(async () => (await chat.innerText()).split('Hello from the SDK agent').length > 2, { ms: 30_000, what: 'a reply after the respawn' });
      const reopened = recv(host, 'session/new').filter((r) => r.pid === next.pid).at(-1) ?? recv(host, 'session/load').filter((r) => r.pid === next.pid).at(-1);
      expectEqual(
        (reopened?.message.params.mcpServers ?? []).map((s) => s.name).join(','),
        'notes',
        'the respawned agent has the servers without the switched-off one',
      );
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  }
}
