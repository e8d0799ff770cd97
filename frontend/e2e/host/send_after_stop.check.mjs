// Sending right after Stop, and sending while a turn the agent has answered still waits for a
// tool it left running.
//
// The stand-in goes on writing the stopped reply for 300 ms after the cancel before it answers
// "cancelled", and the app sends the next message the moment the stop is done: the next reply is
// its own alone, live, after a reload and in the Markdown export.
//
// An agent on the public ACP SDK ends its turn with a tool call still open: the host holds the
// turn, and the chat's header names the tool it waits for. A message sent meanwhile waits in the
// chat's queue, and one sent from the queue at once waits in the host: no error reaches the page,
// and Stop ends the wait, after which the message goes out and is answered.
//
// An agent on the SDK that takes no notice of Stop writes on for the stopped prompt and never
// answers it: the first message after the stop restarts it (the chat says so), and that message
// and the ones after it get their own replies, none of the stopped one's words under them.
//
// An agent on the SDK whose prompt handler answers Stop at once while its streaming loop sends on
// (for 200 ms or 1.5 s, its words under a message id or under none): the message sent the moment
// the stop is done gets its own reply alone (one that streams for two seconds, so that any late
// word would land in it), live and after a reload.
import { readFileSync } from 'node:fs';
import { lastExchange, messageRows as rows } from './list_rows.mjs';
import { installedSdks } from './sdk_peers.mjs';

const STOPPED = 'tailword';
const OWN = 'ownword';
const WORDS = 150;

// Each prompt's reply repeats its own word, so that where the stopped reply's tail lands shows.
const scenario = { reply: '${prompt} '.repeat(WORDS), replyChunks: WORDS, chunkInterval: 0.04, streamAfterCancel: 0.3 };

const count = (text, word) => text.split(word).length - 1;

async function sendText(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

/** The reply shown under the last message of the user. */
const lastReply = async (page) => (await lastExchange(page)).reply;

/** What the chat shows from the message `text` on, as [role, text]. */
async function shownFrom(page, text) {
  const shown = await rows(page);
  const first = shown.findIndex(([role, t]) => role === 'user' && t.includes(text));
  return first < 0 ? [] : shown.slice(first);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('stop then send: the next reply is its own alone, live, after a reload and in the export', async () => {
    const host = await startHost({ scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      await sendText(page, STOPPED);
      await waitFor(async () => count(await chat.innerText(), STOPPED) > 10, { ms: 30_000, what: 'the slow reply streaming' });
      await page.getByTestId('stop-button').click();
      await sendText(page, OWN);
      await waitFor(async () => count(await lastReply(page), OWN) === WORDS && (await page.getByTestId('stop-button').count()) === 0, {
        ms: 40_000,
        what: 'the whole next reply and the end of its turn',
      });
      // the stand-in did go on writing the stopped reply after the cancel
      const records = host.transcript();
      const cancelAt = records.findIndex((r) => r.event === 'recv' && r.message?.method === 'session/cancel');
      const tail = records.slice(cancelAt).filter((r) => r.event === 'send' && r.message?.method === 'session/update' && JSON.stringify(r.message).includes(STOPPED));
      expectEqual(cancelAt >= 0 && tail.length > 2, true, `the stopped reply's tail after the cancel (${tail.length} chunks)`);
      expectEqual(count(await lastReply(page), STOPPED), 0, 'the live reply holds none of the stopped one');

      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await waitFor(async () => count(await lastReply(page), OWN) === WORDS, { ms: 20_000, what: 'the reply after a reload' });
      expectEqual(count(await lastReply(page), STOPPED), 0, 'the reloaded reply holds none of the stopped one');

      const [chatRow] = (await invoke('sessions_list')) ?? [];
      const row = page.locator(`[data-session-id="${chatRow.id}"]`);
      await row.hover();
      await row.locator('.session-menu-button').click();
      const [download] = await Promise.all([page.waitForEvent('download'), row.getByTestId('session-export').click()]);
      const exported = readFileSync(await download.path(), 'utf8');
      // the last message of the user and what follows it
      const last = exported.slice(exported.lastIndexOf('## You'));
      expectEqual([count(last, OWN), count(last, STOPPED)], [WORDS + 1, 0], `the export's last exchange:\n${exported}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const { sdk, version } of installedSdks('the checks of an agent deaf to Stop')) {
    await check(`sdk agent ${version} (${sdk.name}): an agent that goes on after Stop is restarted and later messages get their own replies`, async () => {
      const host = await startHost({ agent: 'sdk', env: { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) } });
      try {
        const { page, assertClean, close } = await openPage(host);
        const chat = page.getByTestId('chat');
        const prompts = () => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'recv' && r.message?.method === 'session/prompt');
        await sendText(page, 'scene:deaf-to-stop');
        await waitFor(async () => count(await chat.innerText(), 'late words') > 3, { ms: 30_000, what: 'the reply streaming' });
        await page.getByTestId('stop-button').click();
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
        for (const n of ['one', 'two', 'three']) {
          await sendText(page, `next message ${n}`);
          await waitFor(async () => (await lastReply(page)) === 'Plain reply' && (await page.getByTestId('stop-button').count()) === 0, {
            ms: 30_000,
            what: `the reply to message ${n} and the end of its turn`,
          });
        }
        // by the agent's record: the later messages reached a process other than the deaf one
        const [deaf, ...later] = prompts();
        expectEqual(
          later.map((r) => [/next message (\w+)$/.exec(r.message.params.prompt.map((b) => b.text ?? '').join(' '))?.[1], r.pid !== deaf.pid]),
          [['one', true], ['two', true], ['three', true]],
          'the later messages at a fresh agent',
        );
        expectEqual(await page.getByText('Agent restarted').count(), 1, 'the chat says the agent was restarted');
        const afterStop = async () => {
          const shown = await rows(page);
          const first = shown.findIndex(([role, text]) => role === 'user' && text.includes('next message one'));
          return shown.slice(first).map(([, text]) => text).join('');
        };
        expectEqual(count(await afterStop(), 'late words'), 0, 'none of the stopped reply under the later messages');
        await page.reload();
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await waitFor(async () => (await lastReply(page)) === 'Plain reply', { ms: 20_000, what: 'the last reply after a reload' });
        expectEqual(count(await afterStop(), 'late words'), 0, 'none of the stopped reply under the later messages after a reload');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  for (const { sdk, version } of installedSdks('the open-tool wait checks')) {
    await check(`sdk agent ${version} (${sdk.name}): a message sent while the turn waits for an open tool goes out once Stop ends the wait`, async () => {
      const host = await startHost({ agent: 'sdk', env: { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) } });
      try {
        const { page, assertClean, close } = await openPage(host);
        const chat = page.getByTestId('chat');
        const prompts = () => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'recv' && r.message?.method === 'session/prompt');
        await sendText(page, 'scene:open-tool-at-end');
        await waitFor(async () => (await chat.innerText()).includes('Started the watcher'), { ms: 30_000, what: 'the reply before the open tool' });
        await waitFor(() => host.transcript().some((r) => r.program === 'sdk-scenes' && r.event === 'turn_end'), { what: 'the agent to end its turn' });
        const header = page.getByTestId('chat-state');
        await waitFor(async () => (await header.innerText()).includes('Watch the test run'), { ms: 15_000, what: 'the header naming the open tool' });
        expectEqual(await header.innerText(), 'Waiting for “Watch the test run” to finish', 'what the header says');

        await sendText(page, 'the next message');
        const queued = page.getByTestId('queue-panel');
        await queued.waitFor({ timeout: 10_000 });
        // sent from the queue at once: the host keeps it until the turn ends instead of refusing it
        await queued.getByRole('button', { name: 'Send now', exact: true }).click();
        await page.waitForTimeout(1500);
        expectEqual(prompts().length, 1, 'the message waits while the turn is held');
        expectEqual(await page.getByTestId('error-banner').count(), 0, 'no error on the page');
        expectEqual(await page.getByText('invalid transition').count(), 0, 'no raw error on the page');

        await page.getByTestId('stop-button').click();
        await waitFor(() => prompts().some((r) => JSON.stringify(r.message.params.prompt).includes('the next message')), { ms: 20_000, what: 'the queued message at the agent' });
        await waitFor(async () => (await chat.innerText()).includes('Plain reply'), { ms: 30_000, what: 'the answer to the queued message' });
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        expectEqual(await page.getByText('invalid transition').count(), 0, 'no raw error on the page after the wait');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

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
            await waitFor(async () => count(await chat.innerText(), 'oldword') > 5, { ms: 30_000, what: 'the reply streaming' });
            await page.getByTestId('stop-button').click();
            await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
            await sendText(page, 'the next message scene:slow-reply');
            const replied = async () => {
              const shown = await shownFrom(page, 'the next message');
              return shown.some(([role, text]) => role === 'assistant' && text.includes('newword49')) && (await page.getByTestId('stop-button').count()) === 0;
            };
            await waitFor(replied, { ms: 30_000, what: 'the reply to the next message and the end of its turn' });
            // the agent did stream after its answer; once it is done, a last message's reply comes
            // after whatever the host read of it
            const late = (event) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === event);
            await waitFor(() => late('late_done').length === 1, { ms: 10_000, what: "the end of the agent's words after its answer" });
            expectEqual(late('late_word').length >= ms / 80, true, `the agent streamed on after its answer (${late('late_word').length} words)`);
            await sendText(page, 'the last message');
            const lastReplied = async () => (await shownFrom(page, 'the next message')).some(([role, t]) => role === 'assistant' && t.includes('Plain reply')) && (await replied());
            await waitFor(lastReplied, { ms: 30_000, what: 'the reply to the last message' });
            const text = async () => (await shownFrom(page, 'the next message')).map(([, t]) => t).join('|');
            expectEqual(count(await text(), 'oldword'), 0, `none of the stopped reply after the next message: ${await text()}`);
            await page.reload();
            await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
            await waitFor(lastReplied, { ms: 20_000, what: 'the replies after a reload' });
            expectEqual(count(await text(), 'oldword'), 0, `none of the stopped reply after a reload: ${await text()}`);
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
