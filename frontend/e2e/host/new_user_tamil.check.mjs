// A first-time user who reads Tamil, against the real host, on a desktop window 1200 px wide and
// on a phone (390×844): the first start with no agent CLI installed (a failed install, then the
// install from the download mirror and the tour), a project added, the first chat, the chat's
// menu, the composer with its model and effort pickers, every page of Settings one by one, and a
// chat with an agent on the public ACP SDK up to its permission prompt. Tamil words are long: no
// screen shows English that Tamil says in its own words or a raw code, none is wider than the
// window or scrolls sideways, no label or button is cut short, no word is broken in the middle
// nor a switch set apart from its words, and the keyboard alone reaches
// every control with its focus shown.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildMirror, startHostWithMirror } from './cli_mirror.mjs';
import { PHONE, cutPlaceholders, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const DESKTOP = { width: 1200, height: 800 };
const TAMIL = '\\u0b80-\\u0bff';
// what the page says as it is: the SDK agent's plan, an address's form, a host name, the CLI's
// command and the names of the libraries About lists
const AGENT_SAID = ['Survey the code', 'Write the change', 'Run the tests', 'host:port', 'localhost', 'vorrel login'];
const LIBRARIES = ['unified (mdast, hast, micromark)', 'html-to-image', 'JSON for Modern C++', 'node-qrcode', 'libcurl', 'curl', 'libzip', 'libvips'];
const ta = wordsOf('ta');

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Tamil', lang: 'ta', locale: 'ta-IN', script: TAMIL, fixtureNames: ['main', 'myapp', 'demo'], wholeWords: true });
  const { snap } = walk;
  const inTamil = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'ta' || null, { what: 'the page in Tamil' });
    await page.waitForTimeout(600);
  };

  /** The walk's closer look at a screen, and the hints of its fields cut short. */
  const lookAt = async (page, where) => {
    const found = await walk.closerLook(page, where, [...AGENT_SAID, ...LIBRARIES]);
    const hints = await page.evaluate(cutPlaceholders);
    if (hints.length) found.push(`${where}: hints cut short ${JSON.stringify(hints)}`);
    return found;
  };
  /** The look and the Tab walk of each screen, and steps that go on after one fails. */
  const reader = (page, label, problems) => ({
    look: async (where, name) => {
      problems.push(...(await lookAt(page, `${label} ${where}`)));
      if (name) await snap(page, `${label}-${name}`);
    },
    keys: async (scope, where, tabs) => problems.push(...(await keyboardFaults(page, scope, `${label} ${where}`, tabs ? { tabs } : undefined))),
    step: async (name, fn) => {
      try {
        await fn();
      } catch (e) {
        await snap(page, `${label}-failed-${name.replace(/\W+/g, '-')}`);
        problems.push(`${label} ${name}: ${e.message.split('\n')[0]}`);
      }
    },
  });

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user ta (${label}): the set-up screen fails, installs the agent and leads to the tour in Tamil`, async () => {
      const { host, dir, stop } = await startHostWithMirror(startHost, { settings: { locale: 'ta' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ta-IN' });
        const problems = [];
        const { look, keys } = reader(page, label, problems);
        await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
        await inTamil(page);
        await page.getByTestId('setup-install').waitFor();
        await look('set-up', 'setup');
        await keys('[data-testid="setup-wizard"]', 'set-up');
        await page.getByTestId('setup-install').click();
        const failed = page.getByTestId('setup-install-error');
        await failed.waitFor({ timeout: 30_000 });
        if (!(await failed.innerText()).startsWith(ta['setup.installFailed'].split('{')[0].trim())) problems.push(`${label} install failed said as ${JSON.stringify(await failed.innerText())}`);
        await look('set-up, install failed', 'setup-failed');
        await page.getByTestId('setup-path').fill('/opt/none/vorrel');
        await page.getByTestId('setup-path-check').click();
        await page.getByTestId('setup-note').waitFor();
        await look('set-up, wrong path', 'setup-wrong-path');
        buildMirror(dir, '0.2.152');
        await page.getByTestId('setup-install').click();
        await page.getByTestId('setup-found').waitFor({ timeout: 60_000 });
        await look('set-up, found', 'setup-found');
        await keys('[data-testid="setup-wizard"]', 'set-up, found');
        await page.getByTestId('setup-use').click();
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        await walk.tourCardInside(tour, problems, viewport.width, `${label} tour`);
        await look('tour', 'tour');
        await keys('[data-testid="product-tour"]', 'tour');
        await page.getByTestId('tour-skip').click();
        await tour.waitFor({ state: 'detached' });
        expectEqual(problems, [], 'what the Tamil reader met at the set-up');
        await assertClean();
        await close();
      } finally {
        await stop();
      }
    });

    await check(`new user ta (${label}): adds a project, chats, opens the chat's menu and the pickers, and reads every page of Settings`, async () => {
      const host = await startHost({
        settings: { locale: 'ta' },
        prepare: async (h) => mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true }),
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ta-IN' });
        const problems = [];
        const { look, keys, step } = reader(page, label, problems);
        const phone = label === 'phone';
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inTamil(page);
        await look('first start', 'first');
        await walk.addProject(page, host, problems, { label, missing: /[\u0b80-\u0bff]/, openDrawer: phone });
        if (phone && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
        await walk.firstChat(page, problems, { label, greeting: 'வணக்கம்', shotName: `${label}-chat` });
        // on a phone the drawer holds the sidebar: the chat alone is in the tab order
        await keys(phone ? '.workbench-main' : 'body', 'chat', 250);

        await step('chat menu', async () => {
          if (phone) await page.getByTestId('drawer-toggle').click();
          const row = page.locator('.session-row').first();
          await row.hover();
          await row.locator('.session-menu-button').click();
          const menu = page.locator('.session-menu');
          await menu.waitFor();
          await look('chat menu', 'chat-menu');
          // the menu within the window (it scrolls in itself), its items reached by Tab from the first
          const box = await menu.boundingBox();
          if (box.x < 0 || box.y < 0 || box.x + box.width > viewport.width + 1 || box.y + box.height > viewport.height + 1) problems.push(`${label} chat menu: out of the window ${JSON.stringify(box)}`);
          const reached = [];
          for (let i = 0; i < 30; i++) {
            if (i > 0) await page.keyboard.press('Tab');
            const name = await page.evaluate(() => (document.activeElement?.closest('.session-menu') ? document.activeElement.textContent.trim() : null));
            if (name && !reached.includes(name)) reached.push(name);
          }
          const missed = (await menu.locator('[role="menuitem"]').allInnerTexts()).map((x) => x.trim()).filter((x) => !reached.includes(x));
          if (missed.length) problems.push(`${label} chat menu: not reached by Tab ${JSON.stringify(missed)}`);
          await page.keyboard.press('Escape');
          await menu.waitFor({ state: 'detached' });
          if (phone && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
        });

        await step('composer pickers', async () => {
          const picker = page.getByTestId('model-picker');
          await picker.waitFor();
          await page.getByTestId('model-select').focus();
          await page.waitForTimeout(600);
          await look('composer pickers', 'pickers');
          await keys('.composer-tools', 'composer pickers');
          // the plan mode, chosen from the slash menu, shows its chip beside the composer
          await page.getByTestId('composer-input').fill('/plan');
          await page.getByTestId('slash-menu').waitFor();
          await look('slash menu', 'slash-menu');
          await page.getByTestId('composer-input').press('Enter');
          await page.getByTestId('plan-chip').waitFor();
          await look('plan mode', 'plan-mode');
          await page.getByTestId('plan-chip').click();
          await page.getByTestId('plan-chip').waitFor({ state: 'detached' });
        });

        await step('settings', async () => {
          await walk.visitSettings(page, async (hash) => {
            const name = hash.split('/').slice(2).join('-');
            await look(hash, `settings-${name}`);
            await keys('[data-testid="settings-overlay"]', hash, 250);
          });
          await page.keyboard.press('Escape');
        });
        expectEqual(problems, [], `what the Tamil reader met (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check(`new user ta (${label}): a chat with an SDK agent up to its permission prompt, all in reach`, async () => {
      const host = await startHost({ agent: 'sdk', settings: { ...readySettings, locale: 'ta' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ta-IN' });
        const problems = [];
        const { keys } = reader(page, label, problems);
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inTamil(page);
        await walk.sdkRoad(page, problems, {
          where: label,
          greeting: 'வணக்கம்',
          allow: ta['perm.allowOnce'],
          look: lookAt,
          atPermission: () => keys('[data-testid="permission-bar"]', 'permission'),
        });
        expectEqual(problems, [], `what the Tamil reader met in the chat (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
