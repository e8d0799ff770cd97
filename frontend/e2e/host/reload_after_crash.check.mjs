// A page reloaded after its chat's agent went away still offers to reconnect: after the agent
// crashed mid-turn (the host kept running), and after the host itself was ended mid-turn and
// started again. In English and in French.
import { gone } from './harness.mjs';
import { readySettings } from './seed.mjs';

const crashMidTurn = {
  steps: [
    { expect: 'session/prompt', noReply: true },
    { chunk: 'working on it' },
    { stderr: 'fatal: the agent fell over' },
    { exit: 3 },
  ],
};
const longTurn = {
  steps: [{ expect: 'session/prompt', noReply: true, as: 'turn' }, { chunk: 'working on it' }, { sleep: 120 }],
};
const WORDS = { en: 'Reconnect', fr: 'Reconnecter' };

async function send(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

async function reconnectCard(page, chatId, locale) {
  await page.getByTestId('sidebar').locator(`[data-session-id="${chatId}"] > button`).first().click();
  const banner = page.getByTestId('error-banner');
  await banner.waitFor({ timeout: 20_000 });
  await banner.getByRole('button', { name: WORDS[locale] }).waitFor();
  return banner;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  for (const locale of ['en', 'fr']) {
    await check(`reload after crash (${locale}): an agent that crashed mid-turn leaves a Reconnect card after a reload`, async () => {
      const host = await startHost({ settings: { ...readySettings, locale }, scenario: crashMidTurn });
      try {
        const { page, assertClean, close } = await openPage(host, { locale });
        await send(page, 'please work');
        await page.getByTestId('error-banner').waitFor({ timeout: 30_000 });
        const chatId = await page.getByTestId('sidebar').locator('li.session-row:has(> button[aria-current="true"])').getAttribute('data-session-id');
        await page.reload();
        await page.getByTestId('composer-input').waitFor();
        const banner = await reconnectCard(page, chatId, locale);
        await shot(page, `reload-after-crash-${locale}`);
        // the card reconnects the same chat
        const enqueued = () => host.log().split(`connect enqueue session=Some("${chatId}")`).length - 1;
        const before = enqueued();
        await banner.getByRole('button', { name: WORDS[locale] }).click();
        await waitFor(async () => enqueued() > before, { ms: 20_000, what: 'a reconnect of the same chat' });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('reload after crash: a host ended mid-turn and started again leaves a Reconnect card', async () => {
    const first = await startHost({ settings: readySettings, scenario: longTurn });
    let second = null;
    try {
      const { page, assertClean, close } = await openPage(first);
      await send(page, 'a long job');
      await page.getByTestId('transcript').getByText('working on it').waitFor({ timeout: 30_000 });
      const chatId = await page.getByTestId('sidebar').locator('li.session-row:has(> button[aria-current="true"])').getAttribute('data-session-id');
      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the host to end' });
      second = await startHost({ settings: readySettings, env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      await page.goto(second.url);
      await page.getByTestId('composer-input').waitFor();
      await reconnectCard(page, chatId, 'en');
      await shot(page, 'reload-after-host-restart');
      expectEqual(await page.getByTestId('transcript').getByText('working on it').count() > 0, true, 'the reply so far kept');
      await assertClean();
      await close();
    } finally {
      await second?.stop();
      await first.stop().catch(() => {});
    }
  });
}
