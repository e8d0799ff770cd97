// A reply that streams while the user looks at another chat and comes back: what the page shows
// of it is, at every render, the reply's beginning with no part missing or shown twice, both while
// it streams and once the turn is over.
import { chat, seeding, when } from './seed.mjs';

const PARTS = 60;
const REPLY = Array.from({ length: PARTS }, (_, i) => `part ${i} `);

const seed = seeding([chat('s-long', 'Long chat'), chat('s-other', 'Other chat')]);
const scenario = { handlers: [when('long', [{ chunks: REPLY, chunkInterval: 0.1, messageId: 'm-long' }])] };

/** Records in the page every text the reply is shown with, from now on. */
function recordShown() {
  const seen = [];
  let last = null;
  const look = () => {
    const text = document.getElementById('msg-m-long')?.querySelector('.markdown')?.textContent ?? null;
    if (text !== null && text !== last) seen.push(text);
    last = text;
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.__shownReply = seen;
}

/** The first text shown that is not the reply's first parts, or null when there is none. */
function notAPrefix(texts) {
  const whole = REPLY.join('');
  return texts.find((t) => !whole.startsWith(`${t.replace(/\s+/g, ' ').trim()} `)) ?? null;
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('stream: a reply streamed while another chat is shown comes back with no part missing', async () => {
    const host = await startHost({ prepare: seed, scenario });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByRole('button', { name: 'Long chat' }).click();
      await page.getByTestId('composer-input').fill('a long answer please');
      await page.getByTestId('composer-input').press('Enter');
      const reply = page.locator('#msg-m-long');
      await reply.getByText('part 3 ', { exact: false }).waitFor({ timeout: 30_000 });
      await page.evaluate(recordShown);

      // away for a short, a longer and a middling while: the journal's last snapshot of the reply
      // is then behind the parts sent, or holds one not sent yet
      for (const [round, awayMs] of [300, 1000, 600].entries()) {
        await sidebar.getByRole('button', { name: 'Other chat' }).click();
        await page.locator('[data-session-id="s-other"] [aria-current="true"]').waitFor();
        await page.waitForTimeout(awayMs);
        await sidebar.getByRole('button', { name: 'Long chat' }).click();
        await reply.waitFor();
        // a few parts stream after the return before the next look away
        const shownNow = await reply.textContent();
        const next = Math.min(PARTS - 1, (shownNow.match(/part (\d+)/g) ?? []).length + 3);
        await reply.getByText(`part ${next} `, { exact: false }).waitFor({ timeout: 10_000 });
        if (round === 1) await shot(page, 'stream-switch-back');
      }

      await waitFor(async () => (await reply.getByText('Writing…').count()) === 0 && (await reply.textContent()).includes(`part ${PARTS - 1}`), {
        ms: 30_000,
        what: 'the end of the reply',
      });
      const seen = await page.evaluate(() => window.__shownReply);
      expectEqual(notAPrefix(seen), null, 'every text the reply was shown with begins it');
      const shown = (await reply.locator('.markdown').first().textContent()).replace(/\s+/g, ' ').trim();
      expectEqual(shown, REPLY.join('').trim(), 'the whole reply at the end');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
