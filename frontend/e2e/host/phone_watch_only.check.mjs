// A phone on a watch-only link, 420 px wide, in German: it offers nothing it cannot do. No model
// or effort choice, and words that do not invite it to write a message to start a chat, right
// above the note that the link can only watch.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chat, readySettings, seeding } from './seed.mjs';
import { drawerSettled } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../..');
const PATH = `${join(repo, 'tests/standins')}:/usr/bin:/bin`;
const PHONE = { width: 420, height: 860 };

export default async function ({ check, startHost, openPage, expectEqual, shot, browser }) {
  await check('a watch-only phone link (420 px, German) offers no choice and no start it cannot make', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-de', 'Besprechung')]),
      settings: { ...readySettings, locale: 'de' },
      env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { locale: 'de-DE' });
      const started = await invoke('mirror_start');
      expectEqual(started.readOnly, true, 'a new mirror only lets its links watch');
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'de-DE', isMobile: true, hasTouch: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      const note = phone.getByTestId('composer-watch-only');
      await note.waitFor({ timeout: 20_000 });
      const words = await phone.getByTestId('chat-empty').innerText();
      expectEqual(words, 'Wählen Sie eine Sitzung in der Seitenleiste, um ihr zuzusehen.', 'the words above the note');
      expectEqual(await phone.getByTestId('model-select').count(), 0, 'a model choice on a watch-only link\'s empty view');
      expectEqual(await phone.locator('.sidebar-actions .primary').count(), 0, 'New chat on a watch-only link');
      await shot(phone, 'phone-watch-only-de');

      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-de"] .session-item').click();
      await drawerSettled(phone);
      await note.waitFor();
      expectEqual(await phone.getByTestId('model-select').count(), 0, 'a model choice on a watch-only link');
      expectEqual(await phone.getByTestId('effort-select').count(), 0, 'an effort choice on a watch-only link');
      await shot(phone, 'phone-watch-only-chat-de');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
