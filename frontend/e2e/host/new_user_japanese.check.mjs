// A first-time user who reads Japanese, against the real host, on a desktop window and on a phone
// (390×844), and through the mirror on a phone: the first start with no agent CLI installed (an
// install that fails, a wrong path typed, then the install from the download mirror and the
// tour), a project added, the first chat, the first panes of Settings (general, the account with
// a device sign-in, a provider added), and a chat with an agent on the public ACP SDK (a streamed
// reply, a tool card, a plan, a permission answered). No screen shows an English text of the
// catalogue that Japanese says in its own words, none is wider than the window or scrolls
// sideways, and no label or button is cut short or broken over two lines.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildMirror, startHostWithMirror } from './cli_mirror.mjs';
import { DESKTOP, PHONE, fakeProvider, keyboardFaults, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';
import { drawerSettled } from './harness.mjs';

const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };
// what the SDK agent writes outside its messages: its plan's steps
const AGENT_SAID = ['Survey the code', 'Write the change', 'Run the tests'];
const ACCOUNT = { 'standin-user': { access_token: 'standin-token', email: 'standin@example.invalid' } };

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Japanese', lang: 'ja', locale: 'ja-JP', script: '\\u3040-\\u30ff\\u4e00-\\u9fff', fixtureNames: ['main', 'myapp', 'demo'], wholeLabels: true });
  const { snap } = walk;
  /** What is wrong with the screen: the walk's faults, labels cut short and English left. */
  const look = (page, where) => walk.closerLook(page, where, AGENT_SAID);
  const inJapanese = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'ja' || null, { what: 'the page in Japanese' });
    await page.waitForTimeout(600);
  };
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user ja (${label}): with no agent CLI the set-up screen says what failed in Japanese, installs it and leads on`, async () => {
      const { host, dir, stop } = await startHostWithMirror(startHost, { settings: { locale: 'ja' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ja-JP' });
        const problems = [];
        await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
        await inJapanese(page);
        await page.getByTestId('setup-install').waitFor();
        problems.push(...(await look(page, `${label} set-up`)));
        problems.push(...(await keyboardFaults(page, '[data-testid="setup-wizard"]', `${label} set-up`)));
        await snap(page, `${label}-setup`);
        // the mirror has nothing yet: the failure is said in Japanese
        await page.getByTestId('setup-install').click();
        const failed = page.getByTestId('setup-install-error');
        await failed.waitFor({ timeout: 30_000 });
        if (!(await failed.innerText()).startsWith('インストールに失敗しました')) problems.push(`${label} install failed said as ${JSON.stringify(await failed.innerText())}`);
        problems.push(...(await look(page, `${label} set-up, install failed`)));
        await snap(page, `${label}-setup-failed`);
        // a wrong typed path is refused in Japanese and stays in the field
        await page.getByTestId('setup-path').fill('/opt/none/vorrel');
        await page.getByTestId('setup-path-check').click();
        await page.getByTestId('setup-note').waitFor();
        expectEqual(await page.getByTestId('setup-path').inputValue(), '/opt/none/vorrel', 'the typed path kept');
        problems.push(...(await look(page, `${label} set-up, wrong path`)));
        await snap(page, `${label}-setup-wrong-path`);
        // the build is published: the install ends with the agent found
        buildMirror(dir, '0.2.152');
        await page.getByTestId('setup-install').click();
        await page.getByTestId('setup-found').waitFor({ timeout: 60_000 });
        problems.push(...(await look(page, `${label} set-up, found`)));
        await snap(page, `${label}-setup-found`);
        await page.getByTestId('setup-use').click();
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        // the tour a new user is shown once
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        await walk.tourCardInside(tour, problems, viewport.width, `${label} tour`);
        problems.push(...(await look(page, `${label} tour`)));
        await snap(page, `${label}-tour`);
        await page.getByTestId('tour-skip').click();
        await tour.waitFor({ state: 'detached' });
        expectEqual(problems, [], 'what the Japanese reader met at the set-up');
        await assertClean();
        await close();
      } finally {
        await stop();
      }
    });

    await check(`new user ja (${label}): adds a project, chats, signs in, adds a provider and reads the first panes of Settings`, async () => {
      const provider = await fakeProvider();
      const host = await startHost({
        settings: { locale: 'ja' },
        standin: { vorrel: { authJson: ACCOUNT } },
        prepare: async (h) => mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true }),
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ja-JP' });
        const problems = [];
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inJapanese(page);
        problems.push(...(await look(page, `${label} first start`)));
        await snap(page, `${label}-first`);
        await walk.addProject(page, host, problems, { label, missing: /見つかりません|ありません|存在しません/, openDrawer: label === 'phone' });
        if (label === 'phone' && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
        await walk.firstChat(page, problems, { label, greeting: 'こんにちは', shotName: `${label}-chat` });
        // a message half written is still there after a look at Settings (and the drawer on a phone)
        const draft = '設定を見てから続きを書く';
        await page.getByTestId('composer-input').fill(draft);
        await go(page, '#/settings/general/composer');
        await page.getByTestId('settings-overlay').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        if (label === 'phone') {
          await page.getByTestId('drawer-toggle').click();
          await page.keyboard.press('Escape');
        }
        const kept = await page.getByTestId('composer-input').inputValue();
        if (kept !== draft) problems.push(`${label}: the draft after Settings is ${JSON.stringify(kept)}`);
        await page.getByTestId('composer-input').fill('');

        // the first panes of Settings
        for (const hash of ['#/settings/general/composer', '#/settings/general/permissions', '#/settings/general/agent', '#/settings/general/app', '#/settings/general/voice', '#/settings/account/extras']) {
          await go(page, hash);
          await page.getByTestId('settings-overlay').waitFor();
          await page.waitForTimeout(600);
          problems.push(...(await look(page, `${label} ${hash}`)));
          await snap(page, `${label}-${hash.split('/').slice(2).join('-')}`);
        }

        // the account: a device sign-in through the agent CLI
        await go(page, '#/settings/account/official');
        await page.getByTestId('account-section').waitFor();
        await page.waitForTimeout(600);
        problems.push(...(await look(page, `${label} account`)));
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} account`)));
        await snap(page, `${label}-account`);
        await page.getByTestId('account-login-device').click();
        await page.getByTestId('account-device-code').waitFor({ timeout: 40_000 });
        await page.getByTestId('account-item').first().waitFor();
        await page.waitForTimeout(400);
        problems.push(...(await look(page, `${label} account signed in`)));
        await snap(page, `${label}-account-signed-in`);

        await go(page, '#/settings/account/providers');
        await page.getByTestId('providers-section').waitFor();
        await page.waitForTimeout(400);
        problems.push(...(await look(page, `${label} providers`)));
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} providers`)));
        // a provider of the user's own; a name in Japanese as the ID first, refused with what to type
        await walk.addProvider(page, problems, { label, look, provider, typedId: '社内ゲートウェイ', id: 'shanai-gw', refused: /半角英字/ });
        expectEqual(problems, [], 'what the Japanese reader met');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        await provider.close();
      }
    });
  }

  await check('new user ja: a chat with an SDK agent (reply, tool, plan, permission) on the desktop and on a phone through the mirror', async () => {
    const host = await startHost({ agent: 'sdk', settings: { ...readySettings, locale: 'ja' }, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'ja-JP' });
      const problems = [];
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inJapanese(page);
      const road = (p, where, greeting) =>
        walk.sdkRoad(p, problems, {
          where,
          greeting,
          allow: '今回のみ許可',
          look,
          atPermission: async () => problems.push(...(await keyboardFaults(p, '[data-testid="permission-bar"]', `${where} permission`))),
          // the running work, listed beside the chat
          whileRunning: async () => {
            await p.getByTestId('tasks-panel-toggle').click();
            await p.waitForTimeout(600);
            problems.push(...(await look(p, `${where} tasks`)));
            await snap(p, `${where}-tasks`);
            await p.getByTestId('tasks-panel-toggle').click();
          },
        });
      await road(page, 'desktop', 'こんにちは');

      // the same chat on a phone through the mirror
      const [row] = await invoke('sessions_list');
      const opened = await walk.phoneThroughMirror(page, invoke, problems, look);
      phoneContext = opened.context;
      const phone = opened.phone;
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inJapanese(phone);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator(`.session-row[data-session-id="${row.id}"] .session-item`).click();
      await drawerSettled(phone);
      await phone.getByText('Permission granted').first().waitFor({ timeout: 20_000 });
      await road(phone, 'mirror', 'もう一度こんにちは');
      // the first panes of Settings on the phone
      for (const hash of ['#/settings/general/composer', '#/settings/account/official', '#/settings/account/providers']) {
        await go(phone, hash);
        await phone.getByTestId('settings-overlay').waitFor({ timeout: 20_000 });
        await phone.waitForTimeout(1000);
        problems.push(...(await look(phone, `mirror ${hash}`)));
        await snap(phone, `mirror-${hash.split('/').slice(2).join('-')}`);
      }
      expectEqual(problems, [], 'what the Japanese reader met in the chat');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
