// A first-time user who reads German, against the real host, on a phone (390×844) and on a
// desktop window: the first start, a project added through the folder chooser, the first chat,
// every page of Settings, the doctor, the palette and the tour; the panels beside a chat and the
// mirror on the phone. No screen shows an English text of the catalogue that German says in its
// own words, none is wider than the window or scrolls sideways, no word is broken in the middle
// where it would fit whole on a line, and no switch stands apart from its words.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { DESKTOP, PHONE, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const CHAT = { id: 's-de', title: 'Erster Chat', agentSessionId: 'agent-de-1', greeting: 'Hallo', answer: 'Guten Tag.' };

export default async function (ctx) {
  const { check, startHost, openPage, waitFor, expectEqual } = ctx;
  const walk = newUserWalk(ctx, { language: 'German', lang: 'de', locale: 'de-DE', fixtureNames: ['main', 'myapp'], wholeWords: true });
  const { faults, snap } = walk;

  async function walkSettings(page, problems, label) {
    await walk.visitSettings(page, async (hash, section, tab) => {
      const found = await faults(page, `${label} ${hash}`);
      // where the model list came from is said in words, not as the CLI codes it
      if (hash === '#/settings/runtime/tools' && label !== 'mirror') {
        const models = await page.getByTestId('models-section').innerText();
        if (/\bremote\b/.test(models)) found.push(`${label} ${hash}: the catalogue's source as the CLI codes it`);
      }
      problems.push(...found);
      if (found.length || ['#/settings/general/composer', '#/settings/pet/look', '#/settings/runtime/pool'].includes(hash)) {
        await snap(page, `${label}-${section}-${tab}`);
      }
    });
    await page.keyboard.press('Escape');
    await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
  }

  for (const [label, viewport] of [
    ['phone', PHONE],
    ['desktop', DESKTOP],
  ]) {
    await check(`newuser: a German reader (${label}) adds a project, chats and walks Settings`, async () => {
      const host = await startHost({
        settings: { locale: 'de' },
        prepare: async (h) => mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true }),
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'de-DE' });
        const problems = [];
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
        await page.waitForTimeout(800);
        problems.push(...(await faults(page, `${label} first start`)));
        await snap(page, `${label}-first`);

        // A mistyped folder first: the chooser says so in German and keeps the path.
        await walk.addProject(page, host, problems, {
          label,
          missing: /nicht gefunden|existiert nicht|gibt es nicht|nicht vorhanden/i,
          openDrawer: label === 'phone',
        });
        await snap(page, `${label}-project`);
        // the drawer stands over its own toggle: Escape closes it
        if (label === 'phone' && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') {
          await page.keyboard.press('Escape');
          await waitFor(async () => (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'false' || null, { what: 'Escape closes the drawer' });
        }

        await walk.firstChat(page, problems, { label, greeting: 'Hallo', shotName: `${label}-chat` });
        await walkSettings(page, problems, label);
        await walk.doctor(page, problems, { label, shotName: `${label}-doctor` });

        // The command palette, and the tour asked for from it: its card stands inside the window.
        await walk.openPalette(page, problems, { label });
        await page.getByTestId('search-input').fill('Produkttour');
        await page.keyboard.press('Enter');
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        await page.waitForTimeout(400);
        await walk.tourCardInside(tour, problems, viewport.width, `${label} tour`);
        problems.push(...(await faults(page, `${label} tour`)));
        await snap(page, `${label}-tour`);
        await page.keyboard.press('Escape');
        await tour.waitFor({ state: 'detached' });

        expectEqual(problems, [], 'what the German reader met');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('newuser: in German on a phone the panels beside the chat and the mirror speak German and fit', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'de' },
      prepare: walk.seedChat(CHAT),
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'de-DE' });
      const problems = [];
      // the panels beside the chat, on the phone-sized main page
      const { page } = await openPage(host, { viewport: PHONE, locale: 'de-DE' });
      await walk.panels(page, problems, CHAT);

      const { phone, context } = await walk.mirrorChat(invoke, problems, CHAT, 1500);
      phoneContext = context;
      await walkSettings(phone, problems, 'mirror');
      expectEqual(problems, [], 'what the German reader met on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
