// The page's language, against the real host: Settings › General › App switches the page to
// German at once, the choice is stored and the page starts in it again, "System language" follows
// the operating system's language, and English comes back. A failure the chat already shows
// follows a switch of the language, from French to Japanese, as the rest of the page does.
import { chat, readySettings, seeding } from './seed.mjs';

async function openAppSettings(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/general/app';
  });
  const select = page.getByTestId('language-select');
  await select.waitFor();
  return select;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('languages: a failure shown in the chat is said again in the language switched to', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'fr' },
      prepare: seeding([chat('s-quota', 'Quota')]),
      scenario: {
        handlers: [{ method: 'session/prompt', error: { code: -32000, message: 'You have used all of your included free usage (free-usage-exhausted)' } }],
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Quota' }).click();
      await page.getByTestId('composer-input').fill('Bonjour');
      await page.getByTestId('composer-input').press('Enter');
      const failure = page.getByTestId('transcript').locator('.message.is-error');
      await failure.getByText('Vous avez atteint votre limite d’utilisation gratuite.', { exact: false }).waitFor({ timeout: 30_000 });
      const select = await openAppSettings(page);
      await select.selectOption('ja');
      await page.waitForFunction(() => document.documentElement.lang === 'ja');
      await page.evaluate(() => (window.location.hash = '#/'));
      await page.getByTestId('composer-input').waitFor();
      await failure.getByText('無料の利用上限に達しました。', { exact: false }).waitFor({ timeout: 10_000 });
      expectEqual((await failure.innerText()).includes('limite'), false, `no French left in the failure: ${await failure.innerText()}`);
      await shot(page, 'language-failure-ja');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('languages: the page switches to German in Settings and back to English', async () => {
    // The system speaks German; the stored choice is English.
    const host = await startHost({ env: { LANG: 'de_DE.UTF-8' } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale: 'en' } });
      await page.reload();
      const settingsTitle = page.getByTestId('settings-page-general-app');
      const text = () => page.locator('body').innerText();
      const lang = () => page.evaluate(() => document.documentElement.lang);
      let select = await openAppSettings(page);
      await waitFor(async () => (await select.inputValue()) === 'en', { what: 'the stored English choice shown' });
      // The window was opened in German (the system's language); the stored English wins.
      await waitFor(async () => (await lang()) === 'en' && !(await text()).includes('Einstellungen'), {
        what: 'the page in the stored English after a reload',
      });

      await select.selectOption('de');
      await waitFor(async () => (await text()).includes('Einstellungen'), { what: 'the settings in German' });
      expectEqual(await lang(), 'de', 'the document says German');
      expectEqual((await invoke('settings_get')).locale, 'de', 'the choice is stored');
      expectEqual((await text()).includes('Sprache (Language)'), true, 'the control stays findable in English');
      await settingsTitle.waitFor();
      await shot(page, 'language-german');

      // A new start of the page comes up in German from the stored choice.
      await page.reload();
      select = await openAppSettings(page);
      await waitFor(async () => (await text()).includes('Einstellungen'), { what: 'German after a reload' });
      // the control is empty until its own read of the settings has come
      await waitFor(async () => (await select.inputValue()) === 'de', { what: 'the reloaded control shows German' });

      // "System language" follows the host's operating-system language, German here.
      await select.selectOption('en');
      await waitFor(async () => (await text()).includes('Settings') && !(await text()).includes('Einstellungen'), {
        what: 'the settings in English again',
      });
      await select.selectOption('system');
      await waitFor(async () => (await text()).includes('Einstellungen'), { what: 'the system language, German' });
      expectEqual((await invoke('settings_get')).locale, 'system', '"system" is stored');

      await select.selectOption('en');
      await waitFor(async () => !(await text()).includes('Einstellungen'), { what: 'English at the end' });
      expectEqual(await lang(), 'en', 'the document says English again');
      expectEqual((await invoke('settings_get')).locale, 'en', 'English is stored');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
