// An agent that dies at its start (it writes one line to standard error and exits before it
// answers `initialize`): the first message of a new chat fails with the crash banner, but the
// message is kept in the chat's journal, the chat is listed at once, the banner shows what the
// agent wrote, and a reconnect retries that same chat and says that it failed again.
import { readySettings as settings } from './seed.mjs';

const STDERR = 'fatal: config.toml is broken at line 3';
const scenario = {
  steps: [{ expect: 'initialize', noReply: true }, { stderr: STDERR }, { exit: 2 }],
};
const TEXT = 'my important first message';

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('agent start failure: the first message of a new chat is kept and its chat listed', async () => {
    const host = await startHost({ settings, scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').fill(TEXT);
      await page.getByTestId('composer-input').press('Enter');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 30_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash');
      // what the agent wrote before it died is on the banner
      await banner.getByTestId('error-stderr').getByText(STDERR).waitFor({ timeout: 10_000 });

      const rows = await waitFor(
        async () => {
          const list = await invoke('sessions_list', {});
          return list.length === 1 ? list : null;
        },
        { ms: 20_000, what: 'the new chat in the index' },
      );
      const chat = rows[0].id;
      // the sidebar lists the chat without a reload
      await page.getByTestId('sidebar').locator(`[data-session-id="${chat}"]`).waitFor({ timeout: 20_000 });
      const journal = await invoke('session_messages', { id: chat });
      expectEqual(
        journal.filter((m) => m.role === 'user').map((m) => m.content),
        [TEXT],
        "the user's message in the chat's journal",
      );
      await shot(page, 'agent-start-failure');

      // a reconnect retries the same chat and shows that it failed again
      const enqueued = () => host.log().split(`connect enqueue session=Some("${chat}")`).length - 1;
      const before = enqueued();
      await banner.getByRole('button', { name: 'Reconnect' }).click();
      await waitFor(async () => enqueued() > before, { ms: 20_000, what: 'a reconnect of the same chat' });
      await banner.waitFor({ timeout: 30_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash again');
      await banner.getByTestId('error-stderr').getByText(STDERR).waitFor({ timeout: 10_000 });
      expectEqual(host.log().includes('connect enqueue session=None'), false, 'no connect of a new chat');
      expectEqual((await invoke('sessions_list', {})).length, 1, 'no new chat made by the reconnect');

      // after a reload the chat still shows the message
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await page.getByTestId('sidebar').locator(`[data-session-id="${chat}"]`).click();
      await page.getByTestId('transcript').getByText(TEXT, { exact: true }).waitFor({ timeout: 20_000 });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
