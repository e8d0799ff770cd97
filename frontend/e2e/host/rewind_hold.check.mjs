// A message sent while a rewind waits for the agent's answer.
//
// The stand-in takes two seconds to answer the rewind. The user confirms the rewind, closes the
// dialog and sends a message at once: the message shows at once, goes out after the cut and is
// answered under its own question; the cut takes exactly the rows chosen, live and after a reload.
import { readySettings } from './seed.mjs';

const scenario = { handlers: [{ method: 'zentari/rewind/execute', delay: 2 }] };

async function sendText(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

/** The chat's messages as "role: text". */
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"]')].map((m) => {
      const role = [...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '';
      return `${role}: ${(m.querySelector('.markdown, .pre')?.textContent ?? '').trim()}`;
    }),
  );

const EXPECTED = ['user: first q', 'assistant: This is the vorrel stand-in. You said: first q', 'user: third q', 'assistant: This is the vorrel stand-in. You said: third q'];

/** Two questions answered, then a rewind to before `point` confirmed and its dialog closed. */
async function rewindAfterTwo(page, invoke, waitFor, point, button) {
  const chat = page.getByTestId('chat');
  for (const text of ['first q', 'second q']) {
    await sendText(page, text);
    await waitFor(async () => (await chat.innerText()).includes(`You said: ${text}`), { ms: 20_000, what: `the reply to ${text}` });
    await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
  }
  const [row] = await invoke('sessions_list');
  const item = page.locator(`[data-session-id="${row.id}"]`);
  await item.hover();
  await item.locator('.session-menu-button').click();
  await item.getByTestId('session-rewind').click();
  const dialog = page.getByTestId('rewind-dialog');
  await dialog.getByTestId('rewind-point').filter({ hasText: point }).click();
  await page.getByTestId('confirm-dialog').getByRole('button', { name: button }).click();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  return row;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('a message sent while the rewind waits for the agent goes out after the cut, under its own question', async () => {
    const host = await startHost({ scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      const row = await rewindAfterTwo(page, invoke, waitFor, 'first q', 'Rewind');
      await sendText(page, 'third q');
      // shown at once, while the agent has not answered the rewind yet
      await waitFor(async () => (await chat.innerText()).includes('third q'), { ms: 1000, what: 'the message shown at once' });

      let live = [];
      const settled = await waitFor(async () => JSON.stringify((live = await rows(page))) === JSON.stringify(EXPECTED), { ms: 30_000, what: 'the chat after the cut' }).catch(() => false);
      expectEqual(settled, true, `the chat after the cut: ${JSON.stringify(live)}`);
      const stored = (await invoke('session_messages', { id: row.id })).map((m) => `${m.role}: ${m.content}`);
      expectEqual(stored, EXPECTED, 'the stored chat');

      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await rows(page)).length >= EXPECTED.length, { ms: 20_000, what: 'the chat after a reload' });
      expectEqual(await rows(page), EXPECTED, 'the chat after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a rewind the agent has not answered yet says so in the German header', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'de' }, scenario: { handlers: [{ method: 'zentari/rewind/execute', delay: 3 }] } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'de' });
      const header = page.getByTestId('chat-state');
      await rewindAfterTwo(page, invoke, waitFor, 'second q', 'Zurückspulen');
      // the agent answers the rewind after 3 s
      expectEqual(await header.innerText(), 'Wird zurückgespult…', 'the header while the rewind waits');
      await shot(page, 'rewind-waiting-de');
      await waitFor(async () => (await header.innerText()) === 'Bereit', { ms: 20_000, what: 'the header once the rewind is done' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
