// An agent on the public ACP SDK whose prompt handler answers Stop at once while its streaming loop
// sends on (for 200 ms or 1.5 s, its words under a message id or under none): the message sent the
// moment the stop is done gets its own reply alone (one that streams for two seconds, so that any
// late word would land in it), live and after a reload.
import { installedSdks } from './sdk_peers.mjs';

const OLD = 'oldword';

const count = (text, word) => text.split(word).length - 1;

async function sendText(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

/** The rows of the chat as [role, text]. */
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"]')].map((m) => [
      [...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '',
      m.querySelector('.markdown, .pre')?.textContent ?? '',
    ]),
  );

/** What the chat shows from the message sent after the stop on, as [role, text]. */
async function afterStop(page) {
  const shown = await rows(page);
  const first = shown.findIndex(([role, text]) => role === 'user' && text.includes('the next message'));
  return first < 0 ? [] : shown.slice(first);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const { sdk, version } of installedSdks('the checks of an agent that streams past its answer to Stop')) {
    for (const ms of [200, 1500]) {
      for (const ids of [false, true]) {
        const scene = `stream-past-stop-${ms}${ids ? '-ids' : ''}`;
        await check(`sdk agent ${version} (${sdk.name}): answered at once, streaming on ${ms} ms ${ids ? 'under a message id' : 'without ids'}: the next reply is its own`, async () => {
          const host = await startHost({ agent: 'sdk', env: { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) } });
          try {
            const { page, assertClean, close } = await openPage(host);
            const chat = page.getByTestId('chat');
            await sendText(page, `scene:${scene}`);
            await waitFor(async () => count(await chat.innerText(), OLD) > 5, { ms: 30_000, what: 'the reply streaming' });
            await page.getByTestId('stop-button').click();
            await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
            await sendText(page, 'the next message scene:slow-reply');
            const replied = async () => {
              const shown = await afterStop(page);
              return shown.some(([role, text]) => role === 'assistant' && text.includes('newword49')) && (await page.getByTestId('stop-button').count()) === 0;
            };
            await waitFor(replied, { ms: 30_000, what: 'the reply to the next message and the end of its turn' });
            // the agent did stream after its answer; once it is done, a last message's reply comes
            // after whatever the host read of it
            const late = (event) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === event);
            await waitFor(() => late('late_done').length === 1, { ms: 10_000, what: "the end of the agent's words after its answer" });
            expectEqual(late('late_word').length >= ms / 80, true, `the agent streamed on after its answer (${late('late_word').length} words)`);
            await sendText(page, 'the last message');
            const lastReplied = async () => (await afterStop(page)).some(([role, t]) => role === 'assistant' && t.includes('Plain reply')) && (await replied());
            await waitFor(lastReplied, { ms: 30_000, what: 'the reply to the last message' });
            const text = async () => (await afterStop(page)).map(([, t]) => t).join('|');
            expectEqual(count(await text(), OLD), 0, `none of the stopped reply after the next message: ${await text()}`);
            await page.reload();
            await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
            await waitFor(lastReplied, { ms: 20_000, what: 'the replies after a reload' });
            expectEqual(count(await text(), OLD), 0, `none of the stopped reply after a reload: ${await text()}`);
            await assertClean();
            await close();
          } finally {
            await host.stop();
          }
        });
      }
    }
  }
}
