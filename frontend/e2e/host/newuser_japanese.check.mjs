// A first-time user who reads Japanese, on a phone-sized window (390×844), against the real host:
// a project added through the folder chooser after a mistyped path, the first chat answered, every
// page of Settings one by one, the doctor, the command palette and the tour. No screen shows an
// English text of the catalogue that Japanese says in its own words, nor a state, a source, a
// route or a time as the host or the agent CLI codes it, none is wider than the window, and Escape
// closes what it opened.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { PHONE, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const CHAT = { id: 's-ja', title: 'はじめて', agentSessionId: 'agent-ja-1', greeting: 'こんにちは', answer: 'はい。' };

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  // the fixture's branch name is no English left untranslated
  const walk = newUserWalk(ctx, { language: 'Japanese', lang: 'ja', locale: 'ja-JP', fixtureNames: ['main'], wholeLabels: true });
  const { faults, snap } = walk;

  await check('newuser: a Japanese reader at 390×844 adds a project, chats, and walks Settings, the doctor and the palette', async () => {
    const host = await startHost({
      settings: { locale: 'ja' },
      prepare: async (h) => {
        mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true });
        // a skill of the user's own, in the agent's home of either kind
        for (const home of [join(h.home, '.vorrel'), join(h.dataRoot, 'agent-home')]) {
          mkdirSync(join(home, 'skills', 'tidy'), { recursive: true });
          writeFileSync(join(home, 'skills', 'tidy', 'SKILL.md'), '---\nname: tidy\ndescription: 片付ける\n---\n');
        }
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: PHONE, locale: 'ja-JP' });
      const problems = [];
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      // the Japanese catalogue is loaded after the first paint
      await page.getByText('プロジェクトはまだありません').first().waitFor();
      problems.push(...(await faults(page, 'first start')));

      // A mistyped folder first: the chooser says so in Japanese and keeps the path.
      await walk.addProject(page, host, problems, { missing: /見つかりません|ありません|存在しません/, openDrawer: true });
      await walk.firstChat(page, problems, { greeting: 'こんにちは', shotName: 'chat' });

      // Settings, page by page.
      await walk.visitSettings(page, async (hash) => problems.push(...(await faults(page, hash))));
      // the leader's and serve's states are words of the reader's language, not the host's codes
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/cli';
      });
      for (const id of ['leader-state', 'serve-state']) {
        const state = page.getByTestId(id);
        await waitFor(async () => !(await state.innerText()).includes('…') || null, { what: `the ${id} read` });
        const text = await state.innerText();
        if (!text.startsWith('状態: 停止中')) problems.push(`${id}: ${JSON.stringify(text)}`);
      }
      // the models page names the official route and model in Japanese, and its time in local form
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/tools';
      });
      const route = page.getByTestId('models-main-route');
      await route.waitFor();
      expectEqual((await route.innerText()).startsWith('メインルート: 公式サービス'), true, `the main route: ${await route.innerText()}`);
      const choices = await page.getByTestId('models-slot-imageDescription').locator('option').allInnerTexts();
      expectEqual(choices.includes('公式 · vorrel-4.6'), true, `the official choice among ${JSON.stringify(choices)}`);
      expectEqual((await page.getByTestId('models-save-vorrel').innerText()).includes('公式 · vorrel-4.6'), true, 'the save-to-every-layer choice');
      const tryModels = await page.getByTestId('aux-headless-model').locator('option').allInnerTexts();
      expectEqual(tryModels.includes('公式 · vorrel-4.6'), true, `the official model to try among ${JSON.stringify(tryModels)}`);
      const models = await page.getByTestId('models-section').innerText();
      expectEqual(/\d{4}-\d\d-\d\dT\d\d:/.test(models), false, `no time stamp as the host wrote it:\n${models.slice(0, 400)}`);

      // where an agent or a skill comes from, in words too
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/agents';
      });
      const explore = page.getByTestId('agents-catalog-row').filter({ hasText: 'explore' });
      await explore.waitFor();
      expectEqual(await explore.locator('.badge').innerText(), '組み込み', 'the built-in agent’s source');
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/skills';
      });
      const tidy = page.locator('[data-testid="skill-row"][data-name="tidy"]');
      await tidy.waitFor();
      expectEqual(await tidy.locator('td').nth(2).innerText(), '自分用', 'the user’s own skill’s source');
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/mcp';
      });
      // the form for a server reached by URL, with its headers
      await page.getByTestId('mcp-add-kind').selectOption('http');
      await page.getByTestId('mcp-add-kind').scrollIntoViewIfNeeded();
      problems.push(...(await faults(page, 'MCP form for a URL')));
      await snap(page, 'mcp');
      await page.keyboard.press('Escape');
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });

      await walk.doctor(page, problems, { shotName: 'doctor' });

      // The command palette opens from the keyboard and Escape gives the focus back.
      await walk.openPalette(page, problems);
      await page.keyboard.press('Escape');
      await page.getByTestId('command-palette').waitFor({ state: 'detached' });
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'composer-input', 'the focus after the palette');

      // The product tour, asked for from the palette with the drawer open (the project's chat,
      // opened once the project was added, closed it): its card stands inside the window.
      const drawer = page.getByTestId('drawer-toggle');
      if ((await drawer.getAttribute('aria-expanded')) !== 'true') await drawer.click();
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('ツアー');
      await page.keyboard.press('Enter');
      const tour = page.getByTestId('product-tour');
      await tour.waitFor();
      for (const step of ['sidebar', 'composer']) {
        await waitFor(async () => (await tour.getAttribute('data-step')) === step || null, { what: `the tour at ${step}` });
        await walk.tourCardInside(tour, problems, PHONE.width, `tour ${step}`);
        problems.push(...(await faults(page, `tour ${step}`)));
        await snap(page, `tour-${step}`);
        if (step === 'sidebar') await page.getByTestId('tour-next').click();
      }
      // the drawer is still open under the card: Escape ends the tour first
      expectEqual(await page.getByTestId('drawer-toggle').getAttribute('aria-expanded'), 'true', 'the drawer under the tour');
      await page.keyboard.press('Escape');
      await tour.waitFor({ state: 'detached' });
      expectEqual(await page.getByTestId('drawer-toggle').getAttribute('aria-expanded'), 'true', 'the drawer after the tour');

      expectEqual(problems, [], 'what the Japanese reader met');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('newuser: in Japanese at 390×844 the panels beside the chat and the mirror speak Japanese and fit', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'ja' },
      prepare: walk.seedChat(CHAT),
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: PHONE, locale: 'ja-JP' });
      const problems = [];
      await walk.panels(page, problems, CHAT);

      // The mirror on a phone.
      const { phone, context } = await walk.mirrorChat(invoke, problems, CHAT, 2000);
      phoneContext = context;
      for (const hash of ['#/doctor', '#/settings/general/composer', '#/settings/runtime/cli']) {
        await phone.evaluate((h) => {
          window.location.hash = h;
        }, hash);
        await phone.waitForTimeout(1500);
        problems.push(...(await faults(phone, `mirror ${hash}`)));
      }
      await snap(phone, 'mirror-elsewhere');
      expectEqual(problems, [], 'what the Japanese reader met');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
