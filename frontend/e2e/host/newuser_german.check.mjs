// A first-time user who reads German, against the real host, on a phone (390×844) and on a
// desktop window: the first start, a project added through the folder chooser, the first chat,
// every page of Settings, the doctor, the palette and the tour; the panels beside a chat and the
// mirror on the phone. No screen shows an English text of the catalogue that German says in its
// own words, none is wider than the window or scrolls sideways, no word is broken in the middle
// where it would fit whole on a line, and no switch stands apart from its words.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { NOW, chat, git, readySettings, seeding } from './seed.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };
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

/** English texts (without placeholders) that German says otherwise: none of them may show. */
function untranslatedTells() {
  const en = catalogue(join(i18n, 'en.ts'));
  const de = catalogue(join(i18n, 'locales/de.ts'));
  const tells = new Set();
  for (const [key, text] of Object.entries(en)) {
    if (de[key] !== undefined && de[key] !== text && !text.includes('{') && /[A-Za-z]{2,}/.test(text)) tells.add(text);
  }
  // a text German keeps as it is under another key is no tell, nor the fixture's names
  for (const text of [...Object.values(de), 'main', 'myapp']) tells.delete(text);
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

/**
 * Words split over two lines although the window could hold them whole: a box squeezed narrower
 * than its longest word. Paths, code and words longer than the window may break anywhere.
 */
const brokenWords = () => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, textarea, .xterm, .markdown, .transcript')) continue;
    const text = node.textContent;
    if (/[/\\]\S/.test(text)) continue;
    for (const match of text.matchAll(/\p{L}[\p{L}\p{M}]{3,}/gu)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      const lines = new Set(rects.map((r) => Math.round(r.top)));
      if (lines.size < 2) continue;
      const width = rects.reduce((sum, r) => sum + r.width, 0);
      if (width < window.innerWidth - 32) out.push(`${match[0]} (in ${el.tagName.toLowerCase()}.${[...el.classList].join('.')})`);
    }
  }
  return [...new Set(out)];
};

/** Switches set apart from their words: the box on a line of its own above its label. */
const lonelySwitches = () => {
  const out = [];
  for (const box of document.querySelectorAll('label > input[type="checkbox"], label > input[type="radio"]')) {
    const label = box.parentElement;
    if (box.getClientRects().length === 0 || getComputedStyle(label).visibility === 'hidden') continue;
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    let first = null;
    for (let node = walker.nextNode(); node && !first; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      first = [...range.getClientRects()].find((r) => r.width > 0) ?? null;
    }
    if (!first) continue;
    const r = box.getBoundingClientRect();
    // words that begin only below the box (a box centred beside several lines is beside them)
    if (first.top >= r.bottom - 1) out.push(label.textContent.trim().slice(0, 60));
  }
  return out;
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

export default async function ({ check, startHost, openPage, waitFor, shot, browser, expectEqual }) {
  const tells = untranslatedTells();

  /** What is wrong with the screen: English tells, a page wider than the window, broken words. */
  async function faults(page, where) {
    const found = [];
    const shown = await page.evaluate(shownTexts);
    const english = shown.filter((text) => tells.includes(text));
    if (english.length) found.push(`${where}: English left in ${JSON.stringify(english)}`);
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    if (widths[0] > widths[1]) found.push(`${where}: the page is ${widths[0]} px wide in a ${widths[1]} px window`);
    const sideways = await page.evaluate(() =>
      [...document.querySelectorAll('body *')]
        .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
        // code, tables, tab rows, terminals and the year's usage heatmap scroll in themselves on purpose
        .filter((el) => !el.closest('pre, code, table, [role="tablist"], .xterm, .heatmap'))
        .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth}`),
    );
    if (sideways.length) found.push(`${where}: scrolls sideways ${JSON.stringify(sideways)}`);
    const broken = await page.evaluate(brokenWords);
    if (broken.length) found.push(`${where}: words broken mid-word ${JSON.stringify(broken)}`);
    const lonely = await page.evaluate(lonelySwitches);
    if (lonely.length) found.push(`${where}: switches apart from their words ${JSON.stringify(lonely)}`);
    return found;
  }

  async function walkSettings(page, problems, label) {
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
        const found = await faults(page, `${label} ${hash}`);
        // where the model list came from is said in words, not as the CLI codes it
        if (hash === '#/settings/runtime/tools' && label !== 'mirror') {
          const models = await page.getByTestId('models-section').innerText();
          if (/\bremote\b/.test(models)) found.push(`${label} ${hash}: the catalogue's source as the CLI codes it`);
        }
        problems.push(...found);
        if (found.length || ['#/settings/general/composer', '#/settings/pet/look', '#/settings/runtime/pool'].includes(hash)) {
          await shot(page, `newuser-de-${label}-${section}-${tab}`);
        }
      }
    }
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
        await shot(page, `newuser-de-${label}-first`);

        // A mistyped folder first: the chooser says so in German and keeps the path.
        if (label === 'phone') await page.getByTestId('drawer-toggle').click();
        await page.getByTestId('sidebar-add-project').click();
        const chooser = page.getByTestId('folder-chooser');
        const path = page.getByTestId('folder-chooser-path');
        await path.waitFor();
        await path.fill(`${host.home}/cdoe/`);
        await path.press('Enter');
        await waitFor(async () => /nicht gefunden|existiert nicht|gibt es nicht|nicht vorhanden/i.test(await chooser.innerText()), { what: 'the missing folder said in German' });
        problems.push(...(await faults(page, `${label} folder chooser, missing folder`)));
        await path.fill(`${host.home}/code/`);
        await chooser.getByTestId('folder-chooser-entry').filter({ hasText: 'myapp/' }).click();
        await waitFor(async () => (await path.inputValue()) === `${host.home}/code/myapp/`, { what: 'the project folder opened' });
        await page.getByTestId('folder-chooser-choose').click();
        await chooser.waitFor({ state: 'detached' });
        await page.getByText('myapp').first().waitFor();
        problems.push(...(await faults(page, `${label} project added`)));
        await shot(page, `newuser-de-${label}-project`);
        // the drawer stands over its own toggle: Escape closes it
        if (label === 'phone' && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') {
          await page.keyboard.press('Escape');
          await waitFor(async () => (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'false' || null, { what: 'Escape closes the drawer' });
        }

        // The first chat.
        await page.getByTestId('composer-input').fill('Hallo');
        await page.getByTestId('composer-input').press('Enter');
        await page.getByText('You said: Hallo').first().waitFor({ timeout: 30_000 });
        problems.push(...(await faults(page, `${label} first chat`)));
        await shot(page, `newuser-de-${label}-chat`);

        await walkSettings(page, problems, label);

        // The doctor.
        await page.evaluate(() => {
          window.location.hash = '#/doctor';
        });
        await page.getByTestId('doctor-summary').waitFor({ timeout: 20_000 });
        problems.push(...(await faults(page, `${label} doctor`)));
        await shot(page, `newuser-de-${label}-doctor`);
        await page.evaluate(() => {
          window.location.hash = '#/';
        });

        // The command palette, and the tour asked for from it: its card stands inside the window.
        await page.getByTestId('composer-input').focus();
        await page.keyboard.press('Control+k');
        await page.getByTestId('command-palette').waitFor();
        problems.push(...(await faults(page, `${label} command palette`)));
        await page.getByTestId('search-input').fill('Produkttour');
        await page.keyboard.press('Enter');
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        await page.waitForTimeout(400);
        const card = await tour.boundingBox();
        if (card.x < 0 || card.x + card.width > viewport.width) problems.push(`${label} tour: the card spans ${Math.round(card.x)}…${Math.round(card.x + card.width)} px`);
        problems.push(...(await faults(page, `${label} tour`)));
        await shot(page, `newuser-de-${label}-tour`);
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
      prepare: (h) => {
        seeding([chat('s-de', 'Erster Chat', { agentSessionId: 'agent-de-1' })])(h);
        const dir = join(h.base, 'demo');
        writeFileSync(join(dir, 'README.md'), '# demo\n');
        git(dir, 'init', '-q', '-b', 'main');
        git(dir, 'add', '.');
        git(dir, 'commit', '-q', '-m', 'first');
        writeFileSync(join(dir, 'README.md'), '# demo\nchanged\n');
        const messages = [
          { id: 'u1', role: 'user', content: 'Hallo', thought: null, createdAt: NOW, isError: false },
          { id: 'a1', role: 'assistant', content: 'Guten Tag.', thought: null, createdAt: NOW, isError: false },
        ];
        mkdirSync(join(h.dataRoot, 'sessions', 's-de'), { recursive: true });
        writeFileSync(join(h.dataRoot, 'sessions', 's-de', 'messages.json'), JSON.stringify(messages));
      },
      env: { VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'de-DE' });
      const problems = [];
      // the panels beside the chat, on the phone-sized main page
      const { page } = await openPage(host, { viewport: PHONE, locale: 'de-DE' });
      await page.getByTestId('drawer-toggle').click();
      await page.locator('.session-row[data-session-id="s-de"] .session-item').click();
      await page.getByText('Guten Tag.').first().waitFor();
      for (const toggle of ['side-toggle', 'git-toggle', 'evidence-toggle']) {
        await page.getByTestId(toggle).click();
        await page.waitForTimeout(800);
        problems.push(...(await faults(page, toggle)));
        await shot(page, `newuser-de-${toggle}`);
        if (toggle === 'git-toggle') {
          await page.getByTestId('git-panel').getByRole('tab').nth(2).click();
          await page.getByTestId('git-worktrees').waitFor();
          await page.waitForTimeout(800);
          problems.push(...(await faults(page, 'git worktrees')));
          await shot(page, 'newuser-de-git-worktrees');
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

      const started = await invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'de-DE' });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-de"] .session-item').click();
      await phone.getByText('Guten Tag.').first().waitFor({ timeout: 20_000 });
      await phone.waitForTimeout(1500);
      problems.push(...(await faults(phone, 'mirror chat')));
      await shot(phone, 'newuser-de-mirror-chat');
      await walkSettings(phone, problems, 'mirror');
      expectEqual(problems, [], 'what the German reader met on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
