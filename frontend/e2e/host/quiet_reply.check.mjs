// A reply whose agent goes quiet right after streaming it (a tool that runs for long, a
// permission request, or nothing at all) while the app is quit or killed: after a restart the
// chat's stored reply holds every word the page showed. A clean quit writes what the last
// checkpoint had not; a kill after the checkpoint interval finds it written already. The same
// with an agent on the public ACP SDK (tests/peers/sdk_scenes_agent.mjs, scene stream-then-tool).
// A tool call still running then keeps its card, ended in its turn by the next start.
import { gone } from './harness.mjs';
import { installedSdks } from './sdk_peers.mjs';

// Forty chunks of a reply, streamed 10 ms apart (the SDK scene streams the same).
const parts = Array.from({ length: 40 }, (_, i) => `Part ${String(i + 1).padStart(2, '0')} of the reply, streamed fast. `);
const REPLY = parts.join('');

const tool = [{ toolCall: { toolCallId: 'slow-1', title: 'Run the slow build', kind: 'execute', status: 'in_progress' } }];
const permission = [{ permission: { toolCall: { toolCallId: 'slow-1', title: 'Write the build log' } }, timeout: 60 }];
// The prompt is never answered: the turn runs until the app ends.
const scenario = (quiet) => ({
  handlers: [{ method: 'session/prompt', noReply: true, as: 'turn', steps: [{ chunks: parts, chunkInterval: 0.01 }, ...quiet, { sleep: 60 }] }],
});

// The agent processes a host started: a killed host leaves them to end by themselves.
const agentPids = (host) =>
  host
    .transcript()
    .filter((r) => r.event === 'start' && (r.program === 'sdk-scenes' || (r.program === 'vorrel' && r.argv?.includes('stdio'))))
    .map((r) => r.pid);

// A kill comes this long after the page showed the whole reply: past the checkpoint interval.
const KILL_AFTER_MS = 2_000;

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  const cases = [
    { what: 'a tool call, then a clean quit', quiet: tool, signal: 'SIGTERM' },
    { what: 'a tool call, then a kill', quiet: tool, signal: 'SIGKILL' },
    { what: 'a permission request, then a kill', quiet: permission, signal: 'SIGKILL' },
    { what: 'nothing more, then a kill', quiet: [], signal: 'SIGKILL' },
    { what: 'nothing more, then a clean quit at once', quiet: [], signal: 'SIGTERM' },
  ];
  for (const { what, quiet, signal } of cases) {
    await check(`quiet reply: ${what} keeps the whole reply`, () => keptAfter({ scenario: scenario(quiet) }, signal, 'stream then wait', quiet === tool));
  }
  for (const { sdk, version } of installedSdks('the quiet reply checks')) {
    const env = { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) };
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      await check(`quiet reply: sdk agent ${version} (${sdk.name}), a tool call, then ${signal} keeps the whole reply`, () =>
        keptAfter({ agent: 'sdk', env }, signal, 'scene:stream-then-tool', true),
      );
    }
  }

  // With `running` the agent left a call running when the host ended: the start after it ends
  // the call in its turn, where it stood, before the turn's marker; the page shows it ended.
  async function keptAfter(options, signal, prompt, running) {
    const first = await startHost(options);
    let second = null;
    try {
      const opened = await openPage(first);
      await opened.page.getByTestId('composer-input').fill(prompt);
      await opened.page.getByTestId('composer-input').press('Enter');
      const chat = opened.page.getByTestId('chat');
      await waitFor(async () => (await chat.innerText()).includes(parts.at(-1).trim()), { ms: 30_000, what: 'the whole reply on the page' });
      const [row] = (await opened.invoke('sessions_list')) ?? [];
      if (signal === 'SIGKILL') await new Promise((done) => setTimeout(done, KILL_AFTER_MS));
      process.kill(first.pid, signal);
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the host to end' });
      await opened.close();
      for (const pid of agentPids(first)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended with its host
        }
      }

      second = await startHost({ ...options, env: { ...options.env, VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      const again = await openPage(second);
      const stored = ((await again.invoke('session_messages', { id: row.id })) ?? []).filter((m) => m.role === 'assistant');
      expectEqual(
        stored.map((m) => m.content),
        [REPLY],
        `the stored reply after ${signal}`,
      );
      if (running) {
        const rows = ((await again.invoke('session_messages', { id: row.id })) ?? []).map((m) =>
          m.role === 'tool' && m.content.startsWith('tool_step|') ? `${m.content.split('|')[1]}: ${m.content.split('\n')[0].split('|')[3]}` : m.role === 'tool' ? m.content : m.role,
        );
        expectEqual(rows, ['user', 'assistant', 'cancelled: Run the slow build', 'turn_cancelled|host_exit'], `the chat's rows after ${signal}`);
        await again.page.getByTestId('sidebar').locator(`[data-session-id="${row.id}"]`).click();
        const card = again.page.getByTestId('tool-card').filter({ hasText: 'Run the slow build' });
        await card.waitFor({ timeout: 20_000 });
        expectEqual((await card.getAttribute('class')).split(' ').includes('status-cancelled'), true, 'the card ended after the restart');
      }
      await again.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  }
}
