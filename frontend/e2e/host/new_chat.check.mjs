// A new chat started while another chat is connected: its first message opens a chat of its
// own (a new sidebar row, its own transcript and journal, a new agent session) and never lands
// in the chat that was connected before. The new chat is started from the sidebar's button,
// from the composer's "/new" command and after a reload of the page. A project's "New chat" pressed
// again and again opens the one chat it made until something is sent there (in Japanese).
import { readySettings, seeding } from './seed.mjs';

const REPLY = 'This is the vorrel stand-in. You said: ';

/** The prompts the agent stand-in received, with the agent session each was sent to. */
function prompts(host) {
  return host
    .transcript()
    .filter((r) => r.program === 'vorrel' && r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => ({
      agentSession: r.message.params?.sessionId ?? null,
      text: (r.message.params?.prompt ?? []).filter((b) => b?.type === 'text').map((b) => b.text).join(''),
    }));
}

async function sendAndWait(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
  await page.getByTestId('transcript').getByText(REPLY + text, { exact: true }).waitFor({ timeout: 30_000 });
}

const ENTRIES = [
  {
    name: 'the sidebar button',
    async start(page) {
      await page.getByTestId('sidebar').getByRole('button', { name: 'New chat', exact: true }).click();
    },
  },
  {
    name: 'the /new command',
    async start(page) {
      const input = page.getByTestId('composer-input');
      await input.fill('/new');
      await page.getByTestId('slash-menu').locator('.slash-name', { hasText: /^\/new$/ }).waitFor();
      const names = await page.getByTestId('slash-menu').locator('.slash-name').allTextContents();
      if (names[0] !== '/new') throw new Error(`/new is not the first entry of the slash menu: ${names.join(', ')}`);
      await input.press('Enter');
    },
  },
  {
    name: 'the sidebar button after a reload',
    async start(page, chatA) {
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      // the reloaded page shows chat A again, with its reply
      await page.locator(`[data-session-id="${chatA}"] [aria-current="true"]`).waitFor();
      await page.getByTestId('transcript').getByText(REPLY + 'first message', { exact: true }).waitFor({ timeout: 20_000 });
      await page.getByTestId('sidebar').getByRole('button', { name: 'New chat', exact: true }).click();
    },
  },
];

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check("new chat: a project's New chat pressed again opens its untouched chat instead of another (Japanese)", async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'ja' }, prepare: seeding([]) });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'ja-JP' });
      const press = () => page.getByTestId('sidebar').getByRole('button', { name: 'demo で新しいチャット' }).click();
      const listed = () => page.getByTestId('sidebar').locator('[data-session-id]');
      await press();
      await waitFor(async () => (await listed().count()) === 1 || null, { what: 'the new chat listed' });
      const first = await listed().first().getAttribute('data-session-id');
      for (let i = 0; i < 3; i += 1) {
        await press();
        await page.locator(`[data-session-id="${first}"] [aria-current="true"]`).waitFor();
      }
      await page.waitForTimeout(500);
      expectEqual(await listed().count(), 1, 'one chat in the list after four presses');
      expectEqual((await invoke('sessions_list', {})).length, 1, 'one chat in the index');
      await shot(page, 'new-chat-untouched-ja');
      // once sent to, the chat is the user's: the next press makes another
      await sendAndWait(page, 'first message');
      await press();
      await waitFor(async () => (await listed().count()) === 2 || null, { what: 'a second chat after the first was used' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const entry of ENTRIES) {
    await check(`new chat (${entry.name}): the first message opens its own chat, not the connected one`, async () => {
      const host = await startHost();
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        await sendAndWait(page, 'first message');
        const rowsA = await invoke('sessions_list', {});
        expectEqual(rowsA.length, 1, 'one chat after the first message');
        const chatA = rowsA[0].id;
        await page.locator(`[data-session-id="${chatA}"]`).waitFor();

        await entry.start(page, chatA);
        // the new chat's page shows nothing of chat A
        await waitFor(async () => (await page.getByTestId('transcript').getByText('first message').count()) === 0, {
          what: 'the empty transcript of the new chat',
        });
        await sendAndWait(page, 'second message');

        const rows = await waitFor(
          async () => {
            const list = await invoke('sessions_list', {});
            return list.length === 2 ? list : null;
          },
          { ms: 20_000, what: 'a second chat in the index' },
        );
        const chatB = rows.find((r) => r.id !== chatA)?.id;
        // the new chat has its own row in the sidebar, and it is the one shown
        await page.locator(`[data-session-id="${chatB}"] [aria-current="true"]`).waitFor();
        const transcript = page.getByTestId('transcript');
        expectEqual(await transcript.getByText('first message', { exact: true }).count(), 0, "chat A's message is not in the new chat's transcript");
        await shot(page, `new-chat-${ENTRIES.indexOf(entry)}`);

        const journal = async (id) => (await invoke('session_messages', { id })).map((m) => [m.role, m.content]);
        expectEqual(
          await journal(chatA),
          [
            ['user', 'first message'],
            ['assistant', REPLY + 'first message'],
          ],
          "chat A's journal",
        );
        expectEqual(
          await journal(chatB),
          [
            ['user', 'second message'],
            ['assistant', REPLY + 'second message'],
          ],
          "the new chat's journal",
        );

        const sent = prompts(host);
        expectEqual(
          sent.map((p) => p.text),
          ['first message', 'second message'],
          'the prompts the agent received',
        );
        expectEqual(sent[0].agentSession !== sent[1].agentSession, true, 'the second prompt went to a new agent session');

        // back in chat A, its transcript still holds only its own turn
        await page.locator(`[data-session-id="${chatA}"] button.session-item`).click();
        await transcript.getByText(REPLY + 'first message', { exact: true }).waitFor({ timeout: 20_000 });
        expectEqual(await transcript.getByText('second message').count(), 0, "the new message is not in chat A's transcript");
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
