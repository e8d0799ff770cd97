// A tool call left open at a turn's end, then Stop.
//
// An agent on the public ACP SDK ends its turn with a tool call still open; the header names the
// tool the turn waits for, and a message sent meanwhile waits in the chat's queue. Stop ends the
// wait and the call with it: its card stays in the turn it belongs to, above the next message and
// its reply, and says it was stopped rather than running, live and after a reload.
import { installedSdks } from './sdk_peers.mjs';

async function sendText(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

/** The chat's rows in the order shown: a tool card as "tool: title: status", a message as "role: text". */
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"], [data-testid="transcript"] [data-testid="tool-card"]')].map((m) => {
      if (m.dataset.testid === 'tool-card') {
        const title = m.querySelector('.tool-title')?.textContent ?? '';
        return `tool: ${title}: ${(m.querySelector('.tool-status')?.textContent ?? '').trim()}`;
      }
      const role = [...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '';
      return `${role}: ${(m.querySelector('.markdown, .pre')?.textContent ?? '').trim()}`;
    }),
  );

const CARD = 'tool: Watch the test run: Stopped';
const FIRST = 'user: scene:open-tool-at-end';
const NEXT = 'user: the next message';

/** The rows of both turns, the ended card in the first one, above the next message and its reply. */
function inItsTurn(shown) {
  const [first, card, next] = [FIRST, CARD, NEXT].map((r) => shown.indexOf(r));
  return first === 0 && first < card && card < next && shown.includes('assistant: Started the watcher') && shown.at(-1) === 'assistant: Plain reply';
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const { sdk, version } of installedSdks('the stopped open-tool checks')) {
    await check(`sdk agent ${version} (${sdk.name}): Stop ends a tool left open in its own turn, live and after a reload`, async () => {
      const host = await startHost({ agent: 'sdk', env: { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) } });
      try {
        const { page, assertClean, close } = await openPage(host);
        const chat = page.getByTestId('chat');
        await sendText(page, 'scene:open-tool-at-end');
        const header = page.getByTestId('chat-state');
        await waitFor(async () => (await header.innerText()).includes('Watch the test run'), { ms: 30_000, what: 'the header naming the open tool' });
        const running = ['user: scene:open-tool-at-end', 'tool: Watch the test run: Running', 'assistant: Started the watcher'];
        await waitFor(async () => (await rows(page)).length >= running.length, { ms: 10_000, what: 'the running card and the reply' });
        expectEqual(await rows(page), running, 'the turn waiting for its tool');

        await sendText(page, 'the next message');
        await page.getByTestId('queue-panel').waitFor({ timeout: 10_000 });
        await page.getByTestId('stop-button').click();
        await waitFor(async () => (await chat.innerText()).includes('Plain reply'), { ms: 30_000, what: 'the answer to the queued message' });
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        let live = [];
        const settled = await waitFor(async () => inItsTurn((live = await rows(page))), { ms: 10_000, what: 'the ended card in its own turn' }).catch(() => false);
        expectEqual(settled, true, `the ended card in its own turn: ${JSON.stringify(live)}`);
        expectEqual(await chat.getByText('Running', { exact: true }).count(), 0, 'no card still running');

        await page.reload();
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await waitFor(async () => (await rows(page)).includes('assistant: Plain reply'), { ms: 20_000, what: 'the chat after a reload' });
        const reloaded = await rows(page);
        expectEqual(inItsTurn(reloaded) && reloaded.filter((r) => r.startsWith('tool:')).length === 1, true, `the ended card in its own turn after a reload: ${JSON.stringify(reloaded)}`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
