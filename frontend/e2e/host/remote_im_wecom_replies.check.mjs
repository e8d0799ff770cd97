// A new WeCom bot's form against the real host, tried as a new user would: with only the bot's id
// and secret it warns that the bot cannot answer (its replies need the robot webhook or corp_id
// with corp_secret); the warning goes once a reply route is filled in. In English on a desktop
// window and in French at phone width.
import { openRemoteIm } from './remote_im_page.mjs';
import { readySettings } from './seed.mjs';

const WORDS = {
  en: 'without one of them the bot reads messages but cannot answer',
  fr: 'sans l’un des deux, le bot lit les messages mais ne peut pas répondre',
};

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  const runs = [
    { lang: 'en', locale: 'en-US', viewport: { width: 1280, height: 900 } },
    { lang: 'fr', locale: 'fr-FR', viewport: { width: 390, height: 844 } },
  ];
  for (const run of runs) {
    await check(`remote_im wecom replies (${run.lang}, ${run.viewport.width} px): the form says a bot without a reply route cannot answer`, async () => {
      const host = await startHost({ settings: { ...readySettings, locale: run.lang } });
      try {
        const { page, assertClean, close } = await openPage(host, { locale: run.locale, viewport: run.viewport });
        await page.getByTestId('composer-input').waitFor();
        await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === run.lang || null, { what: `the page in ${run.lang}` });
        await openRemoteIm(page);
        await page.getByTestId('remote-im-add').click();
        await page.getByTestId('remote-im-form').waitFor();
        await page.getByTestId('remote-im-kind').selectOption('wecom');
        await page.getByTestId('remote-im-secret-bot_id').fill('bot-1');
        await page.getByTestId('remote-im-secret-bot_secret').fill('bot-secret-9182');

        const note = page.getByTestId('im-note-wecom-no-reply-route');
        await note.filter({ hasText: WORDS[run.lang] }).waitFor();
        await note.scrollIntoViewIfNeeded();
        const box = await note.boundingBox();
        if (!box || box.x < 0 || box.x + box.width > run.viewport.width + 1) throw new Error(`the note does not fit the window: ${JSON.stringify(box)}`);
        await shot(page, `remote-im-wecom-no-reply-route-${run.lang}`);

        // The corp application: both its id and its secret make the route.
        await page.getByTestId('im-setting-corp_id').fill('corp-1');
        if (!(await note.isVisible())) throw new Error('the note went with corp_id alone');
        await page.getByTestId('im-setting-corp_secret').fill('corp-secret-1');
        await note.waitFor({ state: 'detached' });
        await page.getByTestId('im-setting-corp_secret').fill('');
        await note.waitFor();
        // The group robot's webhook alone is a route too.
        await page.getByTestId('im-setting-webhook').fill('https://qyapi.example/cgi-bin/webhook/send?key=k');
        await note.waitFor({ state: 'detached' });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
