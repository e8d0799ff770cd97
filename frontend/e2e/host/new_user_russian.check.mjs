// A first-time user who reads Russian, against the real host, on a desktop window and on a phone
// (390×844) through the mirror: the first start with no agent CLI installed, an agent found and a
// provider added, a project, a chat with an agent on the public ACP SDK (streamed text, a tool
// card, a plan, a permission answered, a turn stopped), an agent that dies or answers an error,
// a reconnect, and a setting changed that is still there after the host restarts. No screen shows
// an English text of the catalogue that Russian says in its own words, none is wider than the
// window or scrolls sideways, and no word is broken in the middle where it would fit whole.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHostWithMirror } from './cli_mirror.mjs';
import { drawerSettled, endKeeping } from './harness.mjs';
import { DESKTOP, PHONE, fakeProvider, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const CHAT = { id: 's-ru', title: 'Первый чат', agentSessionId: 'agent-ru-1', greeting: 'Привет', answer: 'Здравствуйте.' };
const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Russian', lang: 'ru', locale: 'ru-RU', fixtureNames: ['main', 'myapp', 'demo'], wholeWords: true });
  const { faults, snap } = walk;
  // the name of a closed side panel cut by the edge of its tab
  const cutRails = () =>
    [...document.querySelectorAll('aside:not(.open) > button > .rail-label')]
      .filter((label) => label.getClientRects().length > 0)
      .filter((label) => {
        const r = label.getBoundingClientRect();
        const tab = label.closest('aside').getBoundingClientRect();
        return r.top < tab.top - 1 || r.bottom > tab.bottom + 1 || r.left < tab.left - 1 || r.right > tab.right + 1;
      })
      .map((label) => label.textContent.trim());
  /** What is wrong with the screen: the walk's faults, and side panels' names cut short. */
  const look = async (page, where) => {
    const found = await faults(page, where);
    const cut = await page.evaluate(cutRails);
    if (cut.length) found.push(`${where}: names cut by their tabs ${JSON.stringify(cut)}`);
    return found;
  };
  const inRussian = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'ru' || null, { what: 'the page in Russian' });
    await page.waitForTimeout(600);
  };

  for (const [label, viewport] of [
    ['phone', PHONE],
    ['desktop', DESKTOP],
  ]) {
    await check(`newuser ru (${label}): with no agent installed the set-up screen says so in Russian and leads on`, async () => {
      const { host, stop } = await startHostWithMirror(startHost, { settings: { locale: 'ru' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ru-RU' });
        const problems = [];
        const wizard = page.getByTestId('setup-wizard');
        await wizard.waitFor({ timeout: 20_000 });
        await inRussian(page);
        await page.getByTestId('setup-install').waitFor();
        problems.push(...(await look(page, `${label} set-up`)));
        await snap(page, `${label}-setup`);
        // the mirror has nothing: the failure is said in Russian
        await page.getByTestId('setup-install').click();
        await page.getByTestId('setup-install-error').waitFor({ timeout: 30_000 });
        problems.push(...(await look(page, `${label} set-up, install failed`)));
        await snap(page, `${label}-setup-failed`);
        // a wrong typed path is refused in Russian
        await page.getByTestId('setup-path').fill('/opt/none/vorrel');
        await page.getByTestId('setup-path-check').click();
        await page.getByTestId('setup-note').waitFor();
        problems.push(...(await look(page, `${label} set-up, wrong path`)));
        expectEqual(problems, [], 'what the Russian reader met at the set-up');
        await assertClean();
        await close();
      } finally {
        await stop();
      }
    });

    await check(`newuser ru (${label}): adds a project, chats, adds a provider and walks Settings`, async () => {
      const provider = await fakeProvider();
      const host = await startHost({
        settings: { locale: 'ru' },
        prepare: async (h) => mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true }),
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ru-RU' });
        const problems = [];
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inRussian(page);
        problems.push(...(await look(page, `${label} first start`)));
        await snap(page, `${label}-first`);
        await walk.addProject(page, host, problems, { label, missing: /не найден|не существует|нет такой/i, openDrawer: label === 'phone' });
        if (label === 'phone' && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') {
          await page.keyboard.press('Escape');
        }
        await walk.firstChat(page, problems, { label, greeting: 'Привет', shotName: `${label}-chat` });

        // a provider of the user's own; a name in Cyrillic as the ID first, refused with what to type
        await walk.addProvider(page, problems, { label, look, provider, typedId: 'Мой шлюз', id: 'moi-shlyuz', refused: /латинск/ });

        await walk.visitSettings(page, async (hash, section, tab) => {
          const found = await faults(page, `${label} ${hash}`);
          problems.push(...found);
          if (found.length) await snap(page, `${label}-${section}-${tab}`);
        });
        await page.keyboard.press('Escape');
        await walk.doctor(page, problems, { label, shotName: `${label}-doctor` });
        await walk.openPalette(page, problems, { label });
        await page.keyboard.press('Escape');
        expectEqual(problems, [], 'what the Russian reader met');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        await provider.close();
      }
    });
  }

  await check('newuser ru: on a phone the panels beside a chat, their tabs and the mirror read whole in Russian', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'ru' }, prepare: walk.seedChat(CHAT), env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'ru-RU' });
      const problems = [];
      const { page } = await openPage(host, { viewport: PHONE, locale: 'ru-RU' });
      await inRussian(page);
      await walk.panels(page, problems, CHAT);
      problems.push(...(await look(page, 'phone chat')));
      await snap(page, 'phone-panels');
      const { phone, context } = await walk.mirrorChat(invoke, problems, CHAT, 1500);
      phoneContext = context;
      problems.push(...(await look(phone, 'mirror chat, tabs')));
      expectEqual(problems, [], 'what the Russian reader met beside the chat');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  /** Opens the chat `id` from the drawer of a phone-sized page. */
  async function openFromDrawer(phone, id) {
    await phone.getByTestId('drawer-toggle').click();
    await phone.locator(`.session-row[data-session-id="${id}"] .session-item`).click();
    await drawerSettled(phone);
  }

  await check('newuser ru: a chat with an SDK agent on the desktop and on the phone through the mirror', async () => {
    const host = await startHost({ agent: 'sdk', settings: { ...readySettings, locale: 'ru' }, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'ru-RU' });
      const problems = [];
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inRussian(page);
      const road = (p, where, greeting) => walk.sdkRoad(p, problems, { where, greeting, allow: 'Разрешить один раз', look });
      await road(page, 'desktop', 'здравствуйте');
      await waitFor(() => host.transcript().some((r) => r.event === 'recv' && r.message?.method === 'session/cancel'), { what: 'the stop at the agent' });

      // the same chat on the phone through the mirror
      const [row] = await invoke('sessions_list');
      const opened = await walk.phoneThroughMirror(page, invoke, problems, look);
      phoneContext = opened.context;
      await openFromDrawer(opened.phone, row.id);
      await opened.phone.getByText('Permission granted').first().waitFor({ timeout: 20_000 });
      await road(opened.phone, 'mirror', 'ещё раз здравствуйте');
      expectEqual(problems, [], 'what the Russian reader met in the chat');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  for (const [name, scenario, code, retry] of [
    ['dies at its start', { steps: [{ expect: 'initialize', noReply: true }, { stderr: 'fatal: config.toml is broken at line 3' }, { exit: 2 }] }, 'AGENT_CRASHED', true],
    // the first agent fails every prompt; one started later answers
    [
      'answers an error',
      { runs: [{ handlers: [{ method: 'session/prompt', error: { code: -32603, message: 'Internal error: quota exceeded' } }] }, {}] },
      'QUOTA_EXCEEDED',
      false,
    ],
  ]) {
    await check(`newuser ru: an agent that ${name} is said in Russian with a way forward, on the phone through the mirror too`, async () => {
      const host = await startHost({ settings: { ...readySettings, locale: 'ru' }, scenario, env: MIRROR_ENV });
      let phoneContext = null;
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'ru-RU' });
        const problems = [];
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inRussian(page);
        await page.getByTestId('composer-input').fill('привет');
        await page.getByTestId('composer-input').press('Enter');
        const banner = page.getByTestId('error-banner');
        await banner.waitFor({ timeout: 30_000 });
        expectEqual(await banner.getAttribute('data-code'), code, 'the kind of failure');
        // no turn left running after the failure
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
        expectEqual(await banner.getByRole('button').count() > 0, true, 'the banner offers a way forward');
        problems.push(...(await look(page, `desktop ${name}`)));
        await snap(page, `desktop-${name.replace(/ /g, '-')}`);
        if (retry) {
          // the reconnect it offers tries again and says again, in Russian, that the agent died
          const starts = () => host.transcript().filter((r) => r.program === 'vorrel' && r.event === 'start' && r.argv?.includes('stdio')).length;
          const before = starts();
          await banner.getByRole('button', { name: 'Переподключиться' }).click();
          await waitFor(() => starts() > before, { ms: 20_000, what: 'the agent started again by the reconnect' });
          await banner.waitFor({ timeout: 30_000 });
          expectEqual(await banner.getAttribute('data-code'), code, 'the kind of failure after the reconnect');
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
          problems.push(...(await look(page, `desktop ${name}, reconnected`)));
        }
        const [row] = await invoke('sessions_list');
        const opened = await walk.phoneThroughMirror(page, invoke, problems, look);
        phoneContext = opened.context;
        await openFromDrawer(opened.phone, row.id);
        await opened.phone.getByText('привет').first().waitFor({ timeout: 20_000 });
        await opened.phone.waitForTimeout(1000);
        problems.push(...(await look(opened.phone, `mirror ${name}`)));
        await snap(opened.phone, `mirror-${name.replace(/ /g, '-')}`);
        // trying again from the phone after the agent died meets the same failure, said there
        // too, and the turn ends
        if (retry) {
          await opened.phone.getByTestId('composer-input').fill('ещё раз');
          await opened.phone.getByTestId('composer-input').press('Enter');
          const phoneBanner = opened.phone.getByTestId('error-banner');
          await phoneBanner.waitFor({ timeout: 30_000 });
          expectEqual(await phoneBanner.getAttribute('data-code'), code, 'the kind of failure on the phone');
          await opened.phone.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
          expectEqual(await phoneBanner.getByRole('button').count() > 0, true, 'the phone\'s banner offers a way forward');
          problems.push(...(await look(opened.phone, `mirror ${name}, tried again`)));
          await snap(opened.phone, `mirror-${name.replace(/ /g, '-')}-again`);
        }
        if (!retry) {
          // the failure the host wrote into the chat reads in Russian on the phone, which opened
          // the chat after it happened, with the host's own words under it
          const failure = opened.phone.locator('[data-testid="message"].is-error').first();
          await failure.waitFor({ timeout: 20_000 });
          const said = await failure.innerText();
          expectEqual(said.includes('Вы исчерпали'), true, `the stored failure in Russian: ${said}`);
          expectEqual(said.includes('**QUOTA_EXCEEDED**'), false, `the stored failure without its raw code: ${said}`);
          // the next message, sent from the phone, connects the chat again and is answered
          await opened.phone.getByTestId('composer-input').fill('ещё раз');
          await opened.phone.getByTestId('composer-input').press('Enter');
          await opened.phone.getByText('You said: ещё раз').first().waitFor({ timeout: 30_000 });
          await opened.phone.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
          problems.push(...(await look(opened.phone, `mirror ${name}, next message`)));
          await snap(opened.phone, `mirror-${name.replace(/ /g, '-')}-next`);
        }
        expectEqual(problems, [], `what the Russian reader met when the agent ${name}`);
        await assertClean();
        await close();
      } finally {
        await phoneContext?.close();
        await host.stop();
      }
    });
  }

  await check('newuser ru: a setting changed in Russian is kept after the host restarts', async () => {
    const first = await startHost({ settings: { ...readySettings, locale: 'ru' } });
    let second = null;
    try {
      const { page, close } = await openPage(first, { viewport: PHONE, locale: 'ru-RU' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inRussian(page);
      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      await page.locator('label:has([data-testid="theme-choice-dark"])').click();
      await waitFor(async () => (await page.evaluate(() => window.__VORREL_INTERNALS__.invoke('settings_get'))).theme === 'dark' || null, { what: 'the theme stored' });
      await close();
      await endKeeping(first);
      second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      const again = await openPage(second, { viewport: PHONE, locale: 'ru-RU' });
      await again.page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inRussian(again.page);
      await again.page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      await again.page.getByTestId('theme-choice').waitFor();
      await again.page.waitForTimeout(600);
      expectEqual(await again.page.getByTestId('theme-choice-dark').isChecked(), true, 'the dark theme after the restart');
      const problems = await look(again.page, 'theme after the restart');
      await snap(again.page, 'theme-after-restart');
      expectEqual(problems, [], 'what the Russian reader met after the restart');
      await again.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
}
