// A first-time user who reads Japanese, on a phone-sized window (390×844), against the real host:
// a project added through the folder chooser after a mistyped path, the first chat answered, every
// page of Settings one by one, the doctor, the command palette and the tour. No screen shows an
// English text of the catalogue that Japanese says in its own words, nor a state, a source, a
// route or a time as the host or the agent CLI codes it, none is wider than the window, and Escape
// closes what it opened.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { NOW, chat, git, readySettings, seeding } from './seed.mjs';

const PHONE = { width: 390, height: 844 };
// The mirror serves the page this tree built.
const DIST = join(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const i18n = join(dirname(fileURLToPath(import.meta.url)), '../../src/i18n');

/** A catalogue of the page, read from its source. */
function catalogue(path) {
  const js = ts.transpileModule(readFileSync(path, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText;
  const module = { exports: {} };
  new Function('module', 'exports', js)(module, module.exports);
  return module.exports.default;
}

/** English texts (without placeholders) that Japanese says otherwise: none of them may show. */
function untranslatedTells() {
  const en = catalogue(join(i18n, 'en.ts'));
  const ja = catalogue(join(i18n, 'locales/ja.ts'));
  const tells = new Set();
  for (const [key, text] of Object.entries(en)) {
    if (ja[key] !== undefined && ja[key] !== text && !text.includes('{') && /[A-Za-z]{2,}/.test(text)) tells.add(text);
  }
  // a text Japanese keeps as it is under another key is no tell, nor the fixture's branch name
  for (const text of [...Object.values(ja), 'main']) tells.delete(text);
  return [...tells];
}

/** The texts a reader sees: text nodes, options, placeholders and the names of controls. */
const shownTexts = () => {
  const seen = new Set();
  const visible = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (text && visible(node.parentElement)) seen.add(text);
  }
  for (const el of document.querySelectorAll('option, [placeholder], [aria-label], [title]')) {
    const select = el.closest('select');
    if (!visible(select ?? el)) continue;
    if (el.tagName === 'OPTION') seen.add(el.textContent.trim());
    for (const attribute of ['placeholder', 'aria-label', 'title']) {
      const value = el.getAttribute(attribute)?.trim();
      if (value) seen.add(value);
    }
  }
  return [...seen];
};

const SETTINGS = [
  ['general', ['composer', 'permissions', 'agent', 'app', 'voice']],
  ['appearance', ['theme', 'interface']],
  ['account', ['official', 'providers', 'extras']],
  ['archived', [null]],
  ['pet', ['look', 'bubbles']],
  ['extensions', ['plugins', 'mcp', 'skills', 'agents', 'hooks', 'setup']],
  ['runtime', ['cli', 'connection', 'ssh', 'network', 'pool', 'tools', 'privacy', 'audit']],
  ['remote_im', ['im', 'mirror']],
  ['shortcuts', [null]],
  ['about', [null]],
];

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  const tells = untranslatedTells();

  /** What is wrong with the screen: English tells shown, and a page wider than the window. */
  async function faults(page, where) {
    const found = [];
    const shown = await page.evaluate(shownTexts);
    const english = shown.filter((text) => tells.includes(text));
    if (english.length) found.push(`${where}: English left in ${JSON.stringify(english)}`);
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    if (widths[0] > widths[1]) found.push(`${where}: the page is ${widths[0]} px wide in a ${widths[1]} px window`);
    // a pane that scrolls sideways hides the edge of what it holds
    const sideways = await page.evaluate(() =>
      [...document.querySelectorAll('body *')]
        .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
        // code, tables, tab rows, terminals and the year's usage heatmap scroll in themselves on purpose
        .filter((el) => !el.closest('pre, code, table, [role="tablist"], .xterm, .heatmap'))
        .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth}`),
    );
    if (sideways.length) found.push(`${where}: scrolls sideways ${JSON.stringify(sideways)}`);
    return found;
  }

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
      await page.getByTestId('drawer-toggle').click();
      await page.getByTestId('sidebar-add-project').click();
      const chooser = page.getByTestId('folder-chooser');
      const path = page.getByTestId('folder-chooser-path');
      await path.waitFor();
      await path.fill(`${host.home}/cdoe/`);
      await path.press('Enter');
      await waitFor(async () => /見つかりません|ありません|存在しません/.test(await chooser.innerText()), { what: 'the missing folder said in Japanese' });
      problems.push(...(await faults(page, 'folder chooser, missing folder')));
      await path.fill(`${host.home}/code/`);
      await chooser.getByTestId('folder-chooser-entry').filter({ hasText: 'myapp/' }).click();
      await waitFor(async () => (await path.inputValue()) === `${host.home}/code/myapp/`, { what: 'the project folder opened' });
      await page.getByTestId('folder-chooser-choose').click();
      await chooser.waitFor({ state: 'detached' });
      await page.getByText('myapp').first().waitFor();
      problems.push(...(await faults(page, 'project added')));

      // The first chat.
      await page.getByTestId('composer-input').fill('こんにちは');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByText('You said: こんにちは').first().waitFor({ timeout: 30_000 });
      problems.push(...(await faults(page, 'first chat')));
      await shot(page, 'newuser-ja-chat');

      // Settings, page by page.
      for (const [section, tabs] of SETTINGS) {
        for (const tab of tabs) {
          const hash = tab ? `#/settings/${section}/${tab}` : `#/settings/${section}`;
          await page.evaluate((h) => {
            window.location.hash = h;
          }, hash);
          await waitFor(async () => (await page.getByTestId('settings-overlay').getAttribute('data-section')) === section || null, {
            what: `the settings section ${section}`,
          });
          // the page's own reads of the host come a moment later
          await page.waitForTimeout(600);
          problems.push(...(await faults(page, hash)));
        }
      }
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
      await shot(page, 'newuser-ja-mcp');
      await page.keyboard.press('Escape');
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });

      // The doctor.
      await page.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      await page.getByTestId('doctor-summary').waitFor({ timeout: 20_000 });
      problems.push(...(await faults(page, 'doctor')));
      await shot(page, 'newuser-ja-doctor');
      await page.evaluate(() => {
        window.location.hash = '#/';
      });

      // The command palette opens from the keyboard and Escape gives the focus back.
      await page.getByTestId('composer-input').focus();
      await page.keyboard.press('Control+k');
      await page.getByTestId('command-palette').waitFor();
      problems.push(...(await faults(page, 'command palette')));
      await page.keyboard.press('Escape');
      await page.getByTestId('command-palette').waitFor({ state: 'detached' });
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'composer-input', 'the focus after the palette');

      // The product tour, asked for from the palette: its card stands inside the window.
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('ツアー');
      await page.keyboard.press('Enter');
      const tour = page.getByTestId('product-tour');
      await tour.waitFor();
      for (const step of ['sidebar', 'composer']) {
        await waitFor(async () => (await tour.getAttribute('data-step')) === step || null, { what: `the tour at ${step}` });
        const card = await tour.boundingBox();
        if (card.x < 0 || card.x + card.width > PHONE.width) problems.push(`tour ${step}: the card spans ${Math.round(card.x)}…${Math.round(card.x + card.width)} px`);
        problems.push(...(await faults(page, `tour ${step}`)));
        await shot(page, `newuser-ja-tour-${step}`);
        if (step === 'sidebar') await page.getByTestId('tour-next').click();
      }
      // the drawer opened to add the project is still open under the card: Escape ends the tour first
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

  /** A trusted git project "demo" with one chat and a changed file, for the panels beside the chat. */
  const seedRepo = (h) => {
    seeding([chat('s-ja', 'はじめて', { agentSessionId: 'agent-ja-1' })])(h);
    const dir = join(h.base, 'demo');
    writeFileSync(join(dir, 'README.md'), '# demo\n');
    git(dir, 'init', '-q', '-b', 'main');
    git(dir, 'add', '.');
    git(dir, 'commit', '-q', '-m', 'first');
    writeFileSync(join(dir, 'README.md'), '# demo\nchanged\n');
    const messages = [
      { id: 'u1', role: 'user', content: 'こんにちは', thought: null, createdAt: NOW, isError: false },
      { id: 'a1', role: 'assistant', content: 'はい。', thought: null, createdAt: NOW, isError: false },
    ];
    mkdirSync(join(h.dataRoot, 'sessions', 's-ja'), { recursive: true });
    writeFileSync(join(h.dataRoot, 'sessions', 's-ja', 'messages.json'), JSON.stringify(messages));
  };

  await check('newuser: in Japanese at 390×844 the panels beside the chat and the mirror speak Japanese and fit', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'ja' },
      prepare: seedRepo,
      env: { VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST },
    });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: PHONE, locale: 'ja-JP' });
      const problems = [];
      await page.getByTestId('drawer-toggle').click();
      await page.locator('.session-row[data-session-id="s-ja"] .session-item').click();
      await page.getByText('はい。').first().waitFor();
      for (const toggle of ['side-toggle', 'git-toggle', 'evidence-toggle']) {
        await page.getByTestId(toggle).click();
        await page.waitForTimeout(800);
        problems.push(...(await faults(page, toggle)));
        await shot(page, `newuser-ja-${toggle}`);
        if (toggle === 'git-toggle') {
          // the worktrees tab: compare and prune
          await page.getByTestId('git-panel').getByRole('tab').nth(2).click();
          await page.getByTestId('git-worktrees').waitFor();
          await page.waitForTimeout(800);
          problems.push(...(await faults(page, 'git worktrees')));
          await shot(page, 'newuser-ja-git-worktrees');
        }
        await page.keyboard.press('Escape');
        await waitFor(async () => (await page.getByTestId(toggle).getAttribute('aria-expanded')) === 'false' || null, { what: `Escape closes ${toggle}` });
      }
      await page.getByTestId('attach-button').click();
      const attach = page.getByRole('dialog').filter({ has: page.getByTestId('file-chooser-choose') });
      await attach.waitFor();
      problems.push(...(await faults(page, 'attach chooser')));
      await page.keyboard.press('Escape');
      await attach.waitFor({ state: 'detached' });

      // The mirror on a phone.
      const started = await invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'ja-JP' });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-ja"] .session-item').click();
      await phone.getByText('はい。').first().waitFor({ timeout: 20_000 });
      await phone.waitForTimeout(2000);
      problems.push(...(await faults(phone, 'mirror chat')));
      await shot(phone, 'newuser-ja-mirror-chat');
      for (const hash of ['#/doctor', '#/settings/general/composer', '#/settings/runtime/cli']) {
        await phone.evaluate((h) => {
          window.location.hash = h;
        }, hash);
        await phone.waitForTimeout(1500);
        problems.push(...(await faults(phone, `mirror ${hash}`)));
      }
      await shot(phone, 'newuser-ja-mirror-elsewhere');
      expectEqual(problems, [], 'what the Japanese reader met');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
