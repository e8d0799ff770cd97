// The messages' share buttons are one Tab stop, not one each: Tab through the page meets one of
// them (the newest message's), the arrow keys move along the others, and each is named with the
// start of its message, in English and in French.
import { readySettings } from './seed.mjs';

const NAMES = {
  en: (text) => `Share card: “${text}”`,
  fr: (text) => `Partager une carte\u00a0: «\u00a0${text}\u00a0»`,
};

async function send(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
  await page.getByTestId('transcript').getByText(`You said: ${text}`).waitFor({ timeout: 30_000 });
}

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  for (const locale of ['en', 'fr']) {
    await check(`share tab stop (${locale}): a chat's share buttons are one Tab stop, named by their messages`, async () => {
      const host = await startHost({ settings: { ...readySettings, locale } });
      try {
        const { page, assertClean, close } = await openPage(host, { locale });
        await send(page, 'first question');
        await send(page, 'second question');
        const shares = page.getByTestId('transcript').getByTestId('message-share-card');
        expectEqual(await shares.count(), 4, 'a share button under each message');
        // Tab round the whole page (past the browser's own stops) until a stop comes again
        const stops = [];
        for (let i = 0, outside = 0; i < 300 && outside < 3; i++) {
          await page.keyboard.press('Tab');
          const at = await page.evaluate(() => {
            const el = document.activeElement;
            if (!el || el === document.body) return null;
            // each element once, however alike it is to another
            el.dataset.e2eStop ??= String((window.__stops = (window.__stops ?? 0) + 1));
            return `${el.getAttribute('data-testid') ?? el.tagName}|${el.getAttribute('aria-label') ?? ''}|${el.dataset.e2eStop}`;
          });
          if (at === null) outside++;
          else if (stops.includes(at)) break;
          else stops.push(at);
        }
        const shareStops = stops.filter((s) => s.startsWith('message-share-card|'));
        expectEqual(shareStops.length, 1, `one share stop among ${stops.length}: ${stops.join(', ')}`);
        const reply = 'This is the vorrel stand-in. You said: second question';
        expectEqual(shareStops[0]?.split('|')[1], NAMES[locale](reply), 'the newest message’s share, named by its message');

        // the arrow keys walk along the other messages' buttons; Tab then comes back to the one reached
        await page.getByRole('button', { name: NAMES[locale](reply) }).focus();
        await page.keyboard.press('ArrowUp');
        const named = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
        expectEqual(await named(), NAMES[locale]('second question'), 'ArrowUp reaches the message before');
        await page.keyboard.press('Home');
        expectEqual(await named(), NAMES[locale]('first question'), 'Home reaches the first message');
        expectEqual(await shares.evaluateAll((all) => all.map((b) => b.tabIndex)), [0, -1, -1, -1], 'Tab now stops at the button reached');
        await shot(page, `share-tab-stop-${locale}`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
