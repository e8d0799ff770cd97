// A store file that did not parse is set aside at start-up and the page says so once, in the
// reader's language: when the page learns that language only after the host handed the notice
// over, and when the reader switches language while the notice stands.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const FRENCH = /^Un fichier de stockage endommagé a été mis de côté sous .*\.corrupt-.*\.json\u202f; l’application a démarré sans lui\./;
const GERMAN = /^Eine beschädigte Speicherdatei wurde als .*\.corrupt-.*\.json beiseitegelegt; die App startete ohne sie\./;

/** The notice of the file set aside, once it shows, and its text after the page has settled. */
async function storeNotice(page) {
  const banner = page.getByTestId('notice-banner').filter({ hasText: /\.corrupt-/ });
  await banner.first().waitFor({ timeout: 10_000 });
  await page.waitForTimeout(800);
  const count = await banner.count();
  if (count !== 1) throw new Error(`the notice shows ${count} times`);
  return banner;
}

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  // The window's language is fixed when the host opens it; the reader chose French after that
  // (here: the settings file says French by the time the page loads), so the page starts in
  // English and reads the stored French a moment later, after the notice was handed over.
  await check('store words: a notice told before the page has its French is shown in French', async () => {
    const host = await startHost({
      settings: { locale: 'en', onboardingDone: true },
      prepare: (h) => writeFileSync(join(h.dataRoot, 'projects.json'), '[{"id": "p1", "path": '),
    });
    try {
      const file = join(host.dataRoot, 'settings.json');
      writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), locale: 'fr' }, null, 2));
      const { page, close } = await openPage(host, { locale: 'en-US' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fr' || null, { what: 'the page in French' });
      const banner = await storeNotice(page);
      const text = await banner.innerText();
      if (!FRENCH.test(text) || !text.includes('projects.corrupt-')) throw new Error(`the notice is not in French: ${JSON.stringify(text)}`);
      await shot(page, 'store-damaged-fr');
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('store words: the notice of a damaged projects file follows a switch from French to German', async () => {
    const host = await startHost({
      settings: { locale: 'fr', onboardingDone: true },
      prepare: (h) => writeFileSync(join(h.dataRoot, 'projects.json'), '[{"id": "p1", "path": '),
    });
    try {
      const { page, close } = await openPage(host, { locale: 'en-US' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      const banner = await storeNotice(page);
      const text = await banner.innerText();
      if (!FRENCH.test(text) || !text.includes('projects.corrupt-')) throw new Error(`the notice is not in French: ${JSON.stringify(text)}`);

      await page.evaluate(() => {
        window.location.hash = '#/settings/general/app';
      });
      const select = page.getByTestId('language-select');
      await select.waitFor();
      await select.selectOption('de');
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
      await page.keyboard.press('Escape');
      await waitFor(async () => (GERMAN.test(await banner.innerText().catch(() => '')) ? true : null), { what: 'the notice in German' });
      await shot(page, 'store-damaged-projects-de');
      await close();
    } finally {
      await host.stop();
    }
  });
}
