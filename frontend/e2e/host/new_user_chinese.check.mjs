// A first-time user who reads Chinese, in its traditional letters (zh-TW) and in its simplified
// ones (zh), and works with the keyboard alone and a screen reader, against the real host in a window 1200 px wide: the first start and its tour
// (asked for with /tutorial where the agent CLI is found at once), a project added through the
// folder chooser, a chat made, a message sent to an agent on the public ACP SDK and its reply
// streamed, a tool card, a plan, a permission answered by keys, a turn stopped by keys, the chat's
// menu, the composer's pickers (model, effort, the slash menu, a file attached as an @ mention),
// the git panel, the terminal and three pages of Settings. At each step
// the accessibility tree names every control, menu and dialog in Chinese (no English the reader's
// catalogue says otherwise, no raw code, no empty name, no glyph alone); each dialog and menu has
// its role and title, takes the focus as it opens, keeps Tab inside, closes on Escape and gives
// the focus back; the reply, the turn's end and the notices reach a live region in Chinese; the
// focus is always shown, on something in sight and not under an overlay; and every step is done
// with keys (a control is focused directly only where the Tab walk of the screen reached it too).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { repliedTo } from './list_rows.mjs';
import { focusFault, keyboardFaults, layerFaults, listenLive, liveSaid, newUserWalk, pressUntil, wordsOf } from './newuser_walk.mjs';

const VIEW = { width: 1200, height: 800 };
const HAN = '\\u3400-\\u9fff\\uf900-\\ufaff\\u3000-\\u303f\\uff00-\\uffef';
// the two readers: the language the page is set to, the language tag the page then has, the
// browser's own, and the screenshots' names
const READERS = [
  { lang: 'zh-TW', tag: 'zh-TW', locale: 'zh-TW', language: 'Traditional Chinese', short: 'zhtw' },
  { lang: 'zh', tag: 'zh-CN', locale: 'zh-CN', language: 'Simplified Chinese', short: 'zh' },
];
// what the page says as it is: the SDK agent's words, the fixture's names, the product's name and
// the models' names
const THEIRS = ['Hello from the SDK agent', 'Read the file', 'Survey the code', 'Write the change', 'Run the tests', 'Working on it', 'Permission granted', 'Plan made',
  'myapp', 'main', 'notes.txt', 'README.md', 'Vorrel', 'bash', 'Markdown', 'Git', 'SSH', 'MCP', 'ACP', 'CLI'];
const HAS_HAN = /[\u3400-\u9fff]/;

/** The test id of the focused element, or its name. */
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim().slice(0, 30) ?? null);
/** A function of the focused element, for `pressUntil` and `layerFaults`: it has the test id `id`. */
const isTestId = (id) => `(el) => el?.getAttribute('data-testid') === ${JSON.stringify(id)}`;

/** A git project "myapp" under ~/code with one commit and a changed file. */
function prepare(h) {
  const dir = join(h.home, 'code', 'myapp');
  mkdirSync(join(dir, 'src'), { recursive: true });
  writeFileSync(join(dir, 'README.md'), '# myapp\n');
  writeFileSync(join(dir, 'notes.txt'), 'notes\n');
  const git = (...args) => execFileSync('git', args, { cwd: dir, env: { ...process.env, HOME: h.home, GIT_CONFIG_NOSYSTEM: '1' }, stdio: 'ignore' });
  git('init', '-q', '-b', 'main');
  git('-c', 'user.name=t', '-c', 'user.email=t@e', 'add', '.');
  git('-c', 'user.name=t', '-c', 'user.email=t@e', 'commit', '-q', '-m', 'first');
  writeFileSync(join(dir, 'README.md'), '# myapp\nchanged\n');
}

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  for (const { lang, tag, locale, language, short } of READERS) {
    const texts = wordsOf(lang);
    const walk = newUserWalk(ctx, { language, lang, locale, script: HAN, fixtureNames: ['myapp', 'main', 'demo'], wholeLabels: true });
    const { snap } = walk;

    await check(`new user ${lang}: the first day from the keyboard with a screen reader, every name, dialog, menu and live region in Chinese`, async () => {
      const host = await startHost({ agent: 'sdk', settings: { locale: lang, sessionDataMode: 'independent', permissionPolicy: 'ask' }, prepare });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: VIEW, locale });
        const problems = [];
        const step = walk.stepsOn(page, lang, problems);
        const look = async (where, name, scope = page.locator('body')) => {
          problems.push(...(await walk.closerLook(page, where, THEIRS)));
          problems.push(...(await walk.nameFaults(scope, where, THEIRS)));
          if (name) await snap(page, name);
        };
        const keys = async (scope, where, tabs) => problems.push(...(await keyboardFaults(page, scope, where, tabs ? { tabs } : undefined)));
        const press = async (key, id, what, tries) => problems.push(...(await pressUntil(page, key, isTestId(id), what ?? id, tries)).map((f) => `${what ?? id}: ${f}`));
        const layer = async (locator, where, options) => problems.push(...(await layerFaults(page, locator, where, options)));
        /** What the live regions said since `listenLive`, with at least one sentence in Chinese matching `words`. */
        const heard = async (where, words, { last = false } = {}) => {
          const said = await liveSaid(page);
          if (!said.some((text) => HAS_HAN.test(text) && (!words || words.test(text)))) problems.push(`${where}: no live region said it in Chinese (heard ${JSON.stringify(said.slice(-6))})`);
          // what is heard last is how it ended
          else if (last && !words.test(said.at(-1))) problems.push(`${where}: the live region said last ${JSON.stringify(said.at(-1))}`);
          const english = said.filter((text) => !HAS_HAN.test(text) && !THEIRS.some((x) => text.includes(x)));
          if (english.length) problems.push(`${where}: a live region said ${JSON.stringify(english)}`);
        };
        const send = async (text) => {
          const input = page.getByTestId('composer-input');
          // keys typed while the box takes nothing (an added project's chat opening) would be lost
          await waitFor(async () => (await input.isEnabled()) || null, { ms: 30_000, what: 'the composer taking a message' });
          await input.focus();
          await page.keyboard.type(text);
          await page.keyboard.press('Enter');
        };
        const chat = page.getByTestId('chat');
        // each turn's reply under its own message (a count over the chat reads only the rows mounted)
        const reply = (prompt, text, what, also = async () => true) =>
          waitFor(async () => ((await repliedTo(page, prompt, text)) && (await also())) || null, { ms: 30_000, what });
        const idle = () => page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });

        await step('first start and the tour', async () => {
          await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === tag || null, { what: `the page in ${tag}` });
          const wizard = page.getByTestId('setup-wizard');
          await Promise.race([wizard.waitFor({ timeout: 20_000 }), page.getByTestId('composer-input').waitFor({ timeout: 20_000 })]);
          if (await wizard.count()) {
            await page.getByTestId('setup-use').waitFor({ timeout: 30_000 });
            await page.waitForTimeout(400);
            await look('set-up', `${short}-setup`, wizard);
            await keys('[data-testid="setup-wizard"]', 'set-up');
            await page.getByTestId('setup-use').focus();
            await page.keyboard.press('Enter');
          } else {
            // the agent CLI was found at once: the tour is asked for from the composer
            await page.getByTestId('composer-input').waitFor();
            await page.waitForTimeout(400);
            await look('first start', `${short}-first`);
            await page.keyboard.press('Tab');
            if ((await focused(page)) !== 'skip-to-composer') problems.push(`first start: the first Tab stop is ${JSON.stringify(await focused(page))}, not the skip link`);
            await page.keyboard.press('Enter');
            if ((await focused(page)) !== 'composer-input') problems.push('first start: the skip link does not lead to the composer');
            await page.keyboard.type('/tutorial');
            await page.keyboard.press('Enter');
          }
          const tour = page.getByTestId('product-tour');
          await tour.waitFor({ timeout: 20_000 });
          await look('tour', `${short}-tour`, tour);
          if (!(await tour.evaluate((el) => el.contains(document.activeElement)))) problems.push(`tour: the focus is not in its card (on ${await focused(page)})`);
          const fault = await page.evaluate(focusFault);
          if (fault) problems.push(`tour: ${fault}`);
          // Enter walks it step by step up to its last
          for (let i = 0; i < 10 && (await page.getByTestId('tour-next').count()); i++) {
            const at = await tour.getAttribute('data-step');
            if (!(await page.getByTestId('tour-next').evaluate((el) => el === document.activeElement))) await press('Tab', 'tour-next', 'tour: its Next button', 8);
            await page.keyboard.press('Enter');
            await waitFor(async () => (await tour.getAttribute('data-step')) !== at || null, { what: 'the next step of the tour' });
            problems.push(...(await walk.nameFaults(tour, `tour step ${i + 2}`, THEIRS)));
          }
          await page.keyboard.press('Escape');
          await tour.waitFor({ state: 'detached' });
          const after = await page.evaluate(focusFault);
          if (after) problems.push(`after the tour: ${after}`);
          if ((await focused(page)) !== 'composer-input') problems.push(`after the tour: the focus is on ${JSON.stringify(await focused(page))}, not back in the composer`);
        });

        await step('a project added', async () => {
          await page.getByTestId('composer-input').focus();
          await press('Shift+Tab', 'sidebar-add-project', 'the sidebar\'s add project button', 80);
          await page.keyboard.press('Enter');
          const chooser = page.getByTestId('folder-chooser');
          await chooser.waitFor();
          await page.waitForTimeout(400);
          await look('folder chooser', `${short}-chooser`, chooser);
          // every one of its controls in reach of Tab, the list and the buttons past the path field
          await keys('[data-testid="folder-chooser"]', 'folder chooser', 40);
          await layer(chooser, 'folder chooser', { opener: isTestId('sidebar-add-project') });
          // opened again, the path typed and chosen with Enter
          await page.getByTestId('sidebar-add-project').focus();
          await page.keyboard.press('Enter');
          await chooser.waitFor();
          const path = page.getByTestId('folder-chooser-path');
          await path.focus();
          await page.keyboard.press('Control+a');
          await page.keyboard.type(`${host.home}/cdoe/`);
          await page.keyboard.press('Enter');
          // the refusal is said before the next path is chosen: an Enter while the first choice is
          // being checked is not taken
          await chooser.getByTestId('folder-chooser-error').waitFor({ timeout: 30_000 });
          await look('folder chooser, a mistyped folder', `${short}-chooser-missing`, chooser);
          await path.focus();
          await page.keyboard.press('Control+a');
          await page.keyboard.type(`${host.home}/code/myapp`);
          await page.keyboard.press('Enter');
          await chooser.waitFor({ state: 'detached', timeout: 10_000 });
          await page.getByTestId('sidebar').getByText('myapp').first().waitFor();
          await page.waitForTimeout(400);
          await look('project added', `${short}-project`);
          const fault = await page.evaluate(focusFault);
          if (fault) problems.push(`project added: ${fault}`);
        });

        await step('a chat made, a message sent and its reply streamed', async () => {
          // the project's own new chat button, reached by Tab from its name
          await page.getByTestId('sidebar').getByText('myapp', { exact: true }).first().waitFor();
          const inProject = `(el) => el?.getAttribute('aria-label') === ${JSON.stringify(texts['sidebar.newChatIn'].replace('{name}', 'myapp'))}`;
          await page.getByTestId('sidebar-add-project').focus();
          problems.push(...(await pressUntil(page, 'Tab', inProject, 'the new chat button of myapp', 20)).map((f) => `new chat: ${f}`));
          await page.keyboard.press('Enter');
          // the project's chat shown, and the composer taking a message
          await page.getByTestId('sidebar').locator('.project-group').filter({ hasText: 'myapp' }).locator('.session-item[aria-current="true"]').waitFor({ timeout: 30_000 });
          await waitFor(async () => (await page.getByTestId('composer-input').isEnabled()) || null, { ms: 30_000, what: 'the composer taking a message' });
          if ((await focused(page)) !== 'composer-input') await press('Tab', 'composer-input', 'the composer after a new chat', 40);
          await listenLive(page);
          await send('你好');
          await reply('你好', 'Hello from the SDK agent', 'the streamed reply');
          await idle();
          await page.waitForTimeout(600);
          await heard('the streamed reply and its end', new RegExp(texts['chat.announce.replied']), { last: true });
          await look('reply', `${short}-reply`);
          await keys('body', 'chat', 250);
        });

        await step('a tool card and a plan', async () => {
          await listenLive(page);
          await send('use a tool');
          await reply('use a tool', 'Read the file', 'the tool card', async () => (await chat.getByTestId('tool-card').count()) > 0);
          await idle();
          await page.waitForTimeout(400);
          await look('tool card', `${short}-tool`, chat);
          await send('make a plan');
          await reply('make a plan', 'Plan made', 'the plan');
          await idle();
          await page.waitForTimeout(400);
          await look('plan', `${short}-plan`);
          await heard('the turns of the tool and the plan');
        });

        await step('a permission answered by keys', async () => {
          await listenLive(page);
          await send('ask permission');
          const bar = page.getByTestId('permission-bar');
          await bar.waitFor({ timeout: 30_000 });
          await page.waitForTimeout(400);
          await look('permission', `${short}-permission`, bar);
          await heard('the permission request');
          // from the composer, Shift+Tab reaches the bar's answers
          await page.getByTestId('composer-input').focus();
          const allow = `(el) => !!el?.closest('[data-testid="permission-bar"]') && el.textContent.trim() === ${JSON.stringify(texts['perm.allowOnce'])}`;
          problems.push(...(await pressUntil(page, 'Shift+Tab', allow, 'Allow once', 20)).map((f) => `permission: ${f}`));
          await page.keyboard.press('Enter');
          await reply('ask permission', 'Permission granted', 'the granted permission');
          await idle();
          const fault = await page.evaluate(focusFault);
          if (fault) problems.push(`permission answered: ${fault}`);
        });

        await step('a turn stopped by keys', async () => {
          await send('wait for me');
          await reply('wait for me', 'Working on it', 'the long turn');
          await listenLive(page);
          await look('running turn', `${short}-running`);
          await page.getByTestId('composer-input').focus();
          await press('Tab', 'stop-button', 'the Stop button', 10);
          await page.keyboard.press('Enter');
          await idle();
          await page.waitForTimeout(800);
          await heard('the stopped turn', new RegExp(`${texts['chat.turnStopped']}|${texts['chat.turnReason.cancelled']}`), { last: true });
          await look('stopped', `${short}-stopped`);
          const fault = await page.evaluate(focusFault);
          if (fault) problems.push(`turn stopped: ${fault}`);
        });

        await step("the chat's menu", async () => {
          const row = page.locator('.session-row').first();
          await row.locator('.session-item').focus();
          await page.keyboard.press('Tab');
          const button = await focused(page);
          if (button !== texts['sidebar.sessionMenu']) problems.push(`chat menu: Tab from the chat reaches ${JSON.stringify(button)}`);
          await page.keyboard.press('Enter');
          const menu = page.locator('.session-menu');
          await menu.waitFor();
          await look('chat menu', `${short}-chat-menu`, menu);
          await layer(menu, 'chat menu', { roles: ['menu'], trap: false, opener: `(el) => el?.getAttribute('aria-label') === ${JSON.stringify(texts['sidebar.sessionMenu'])}` });
        });

        await step('the model and effort pickers', async () => {
          await page.getByTestId('composer-input').focus();
          await press('Shift+Tab', 'model-select', 'the model picker', 12);
          await look('model picker', `${short}-pickers`, page.locator('.composer-tools'));
          if (await page.getByTestId('effort-select').count()) await press('Tab', 'effort-select', 'the effort picker', 3);
          await listenLive(page);
          const before = await page.getByTestId(await focused(page)).inputValue();
          await page.keyboard.press('ArrowDown');
          await page.waitForTimeout(800);
          if ((await page.getByTestId(await focused(page)).inputValue()) !== before) await heard('a picker changed');
        });

        await step('the slash menu', async () => {
          await page.getByTestId('composer-input').focus();
          await page.keyboard.type('/');
          const menu = page.getByTestId('slash-menu');
          await menu.waitFor();
          await page.waitForTimeout(400);
          await look('slash menu', `${short}-slash`, menu);
          // the composer tells a screen reader which of the menu's entries the arrows stand on
          await page.keyboard.press('ArrowDown');
          const told = await page.getByTestId('composer-input').evaluate((el) => {
            const id = el.getAttribute('aria-activedescendant');
            const option = id ? document.getElementById(id) : null;
            return { controls: el.getAttribute('aria-controls'), option: option?.getAttribute('aria-selected') === 'true' ? option.textContent : null };
          });
          if (!told.option) problems.push('slash menu: the composer does not point a screen reader at the entry the arrows chose');
          if (!told.controls || !(await page.locator(`[id="${told.controls}"]`).count())) problems.push('slash menu: the composer does not say which menu it opened');
          await page.keyboard.press('Escape');
          await menu.waitFor({ state: 'detached' });
          expectEqual(await page.getByTestId('composer-input').inputValue(), '', 'the composer after Escape in the slash menu');
        });

        await step('a file attached as an @ mention', async () => {
          await page.getByTestId('composer-input').focus();
          await press('Shift+Tab', 'attach-button', 'the attach button', 4);
          await page.keyboard.press('Enter');
          const chooser = page.getByTestId('folder-chooser');
          await chooser.waitFor();
          await page.waitForTimeout(600);
          await look('attach chooser', `${short}-attach`, chooser);
          await layer(chooser, 'attach chooser', { opener: isTestId('attach-button') });
          // a folder mistyped on the way is said in Chinese, then the project's folder again
          await page.keyboard.press('Enter');
          await chooser.getByTestId('file-chooser-entry').filter({ hasText: 'notes.txt' }).waitFor();
          const path = page.getByTestId('folder-chooser-path');
          // typed whole: typed a key at a time, the folders on the way are listed in turn, and
          // the one listed when the refusal comes is any of them
          await path.fill(`${host.home}/code/mypp/`);
          await chooser.getByTestId('folder-chooser-error').waitFor();
          await look('attach chooser, a mistyped folder', `${short}-attach-missing`, chooser);
          await path.fill(`${host.home}/code/myapp/`);
          await chooser.getByTestId('folder-chooser-error').waitFor({ state: 'detached' });
          // a file ticked with Space and attached with Enter goes with the message as its mention
          await path.focus();
          await chooser.getByTestId('file-chooser-entry').filter({ hasText: 'notes.txt' }).waitFor();
          const tick = `(el) => el?.type === 'checkbox' && el.closest('label')?.textContent.trim() === 'notes.txt'`;
          problems.push(...(await pressUntil(page, 'Tab', tick, 'the file notes.txt', 12)).map((f) => `attach chooser: ${f}`));
          await page.keyboard.press('Space');
          await press('Tab', 'file-chooser-choose', 'the attach button of the chooser', 6);
          await page.keyboard.press('Enter');
          await chooser.waitFor({ state: 'detached', timeout: 10_000 });
          const chip = page.getByTestId('attachment-chip').filter({ hasText: 'notes.txt' });
          await chip.waitFor({ timeout: 10_000 });
          await look('a file attached', `${short}-attached`, page.locator('.composer-wrap'));
          const fault = await page.evaluate(focusFault);
          if (fault) problems.push(`a file attached: ${fault}`);
          // its remove button, reached by Shift+Tab from the message box, takes it away
          await page.getByTestId('composer-input').focus();
          const remove = `(el) => el?.getAttribute('aria-label') === ${JSON.stringify(texts['files.attach.remove'].replace('{name}', 'notes.txt'))}`;
          problems.push(...(await pressUntil(page, 'Shift+Tab', remove, 'the attachment\'s remove button', 6)).map((f) => `attachment: ${f}`));
          await page.keyboard.press('Enter');
          await chip.waitFor({ state: 'detached' });
          const after = await page.evaluate(focusFault);
          if (after) problems.push(`attachment removed: ${after}`);
        });

        await step('the git panel', async () => {
          await page.getByTestId('composer-input').focus();
          await press('Tab', 'git-toggle', 'the git panel button', 80);
          const toggle = page.getByTestId('git-toggle');
          // a window this wide shows the panel open at first
          if ((await toggle.getAttribute('aria-expanded')) !== 'true') await page.keyboard.press('Enter');
          await waitFor(async () => (await toggle.getAttribute('aria-expanded')) === 'true' || null, { what: 'the git panel open' });
          const panel = page.getByTestId('git-panel');
          await panel.waitFor();
          await page.waitForTimeout(1200);
          await look('git panel', `${short}-git`, panel);
          await keys('[data-testid="git-panel"]', 'git panel', 80);
          await page.getByTestId('git-toggle').focus();
          await page.keyboard.press('Enter');
          await waitFor(async () => (await page.getByTestId('git-toggle').getAttribute('aria-expanded')) === 'false' || null, { what: 'the git panel closed' });
        });

        await step('the terminal', async () => {
          await page.getByTestId('composer-input').focus();
          await press('Tab', 'terminal-toggle', 'the terminal button', 60);
          await page.keyboard.press('Enter');
          await page.getByTestId('terminal-new').waitFor();
          await press('Tab', 'terminal-new', 'the new terminal button', 10);
          await page.keyboard.press('Enter');
          const screen = page.getByTestId('terminal-screen');
          await screen.locator('.xterm-rows').waitFor();
          await page.waitForTimeout(1200);
          await look('terminal', `${short}-terminal`, page.locator('.bottom-terminal'));
        });

        await step('three pages of Settings', async () => {
          const opener = page.getByTestId('sidebar').getByRole('button', { name: texts['sidebar.settings'], exact: true });
          const overlay = page.getByTestId('settings-overlay');
          const isOpener = `(el) => el?.textContent.trim() === ${JSON.stringify(texts['sidebar.settings'])}`;
          await opener.focus();
          await page.keyboard.press('Enter');
          await overlay.waitFor();
          await page.locator('.settings-page').first().waitFor();
          await layer(overlay, 'settings', { tabs: 40, opener: isOpener });
          await opener.focus();
          await page.keyboard.press('Enter');
          await overlay.waitFor();
          await page.locator('.settings-page').first().waitFor();
          await page.waitForTimeout(600);
          await look('settings, general', `${short}-settings-general`, overlay);
          for (const section of ['appearance', 'shortcuts']) {
            const entry = `(el) => !!el?.closest('.settings-nav') && el.textContent.trim() === ${JSON.stringify(texts[`settings.section.${section}`])}`;
            problems.push(...(await pressUntil(page, 'Tab', entry, `the ${section} entry`, 40)).map((f) => `settings: ${f}`));
            await page.keyboard.press('Enter');
            await waitFor(async () => (await overlay.getAttribute('data-section')) === section || null, { what: `the ${section} page` });
            await page.waitForTimeout(800);
            const fault = await page.evaluate(focusFault);
            if (fault) problems.push(`settings, ${section}: ${fault}`);
            await look(`settings, ${section}`, `${short}-settings-${section}`, overlay);
            await keys('[data-testid="settings-overlay"]', `settings, ${section}`, 250);
            // keyboardFaults leaves the focus where its walk ended: back to the entry
            await overlay.locator('.settings-nav [aria-current="page"]').focus();
          }
          // on a phone-wide window a page of Settings has its way back to the list of sections
          const wide = page.viewportSize();
          await page.setViewportSize({ width: 390, height: 844 });
          await overlay.getByTestId('settings-back').waitFor();
          problems.push(...(await walk.nameFaults(overlay.locator('.settings-header'), 'settings on a phone-wide window', THEIRS)));
          await page.setViewportSize(wide);
          await page.keyboard.press('Escape');
          await overlay.waitFor({ state: 'detached' });
        });

        expectEqual(problems, [], `what the ${lang} reader met with the keyboard and a screen reader`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
