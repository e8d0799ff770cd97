// Ctrl+W (the host's File menu item, here sent through the headless shell's control socket) as a
// user meets it: it closes what lies on top first (a dialog), then the side views newest first,
// every one of them, and only then the window. The side views are found in the page itself
// (every panel beside the chat with a toggle, and the terminal), so that a new one cannot be
// left out of the order. The Shortcuts list shows Ctrl+W with its words in every language the
// page offers.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, gone, hostSocket } from './harness.mjs';
import { chat, readySettings, seedingRepo } from './seed.mjs';

const locales = join(dirname(fileURLToPath(import.meta.url)), '../../src/i18n');

/** The text a catalogue of the page gives `key` (English: en.ts). */
function catalogueText(locale, key) {
  const source = readFileSync(locale === 'en' ? join(locales, 'en.ts') : join(locales, 'locales', `${locale}.ts`), 'utf8');
  const quoted = key.replace(/\./g, '\\.');
  const m = new RegExp(`["']${quoted}["']:\\s*(["'])((?:\\\\.|(?!\\1).)*)\\1`).exec(source);
  if (!m) throw new Error(`no ${key} in the ${locale} catalogue`);
  return m[2].replace(/\\(["'\\])/g, '$1');
}

async function withSocket(startHost, options, body) {
  const dir = mkdtempSync(join(tmpdir(), 'vorrel-close-order-'));
  const socket = hostSocket('vorrel-close-order');
  const host = await startHost({ prepare: seedingRepo([chat('s-one', 'First chat')]), ...options, env: { VORREL_CONTROL_SOCKET: socket } });
  try {
    await body(host, (request) => control(socket, request));
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

/** What is open now: each side panel by its test id, the terminal, and the dialogs. */
function openNow(page) {
  return page.evaluate(() => {
    const workbench = document.querySelector('.workbench');
    const panels = [...workbench.children].filter((el) => el.tagName === 'ASIDE' && !el.classList.contains('sidebar') && el.querySelector(':scope > button[aria-expanded]'));
    const open = {};
    for (const panel of panels) open[panel.dataset.testid] = panel.querySelector(':scope > button[aria-expanded]').getAttribute('aria-expanded') === 'true';
    open.terminal = document.querySelectorAll('[data-testid="terminal-screen"]').length > 0;
    open.dialog = document.querySelectorAll('[role="dialog"]').length > 0;
    return open;
  });
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('close order: Browser, Settings and back, Evidence: Ctrl+W closes Evidence, then the Browser, and the window stays', async () => {
    await withSocket(startHost, { settings: readySettings }, async (host, ctl) => {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1600, height: 900 } });
      await page.getByTestId('sidebar').getByRole('button', { name: 'First chat' }).click();
      await page.getByTestId('chat-header').getByText('First chat').waitFor();
      // the git panel opens by itself on a wide window: closed first, so that only these two count
      const git = page.getByTestId('git-toggle');
      if ((await git.getAttribute('aria-expanded')) === 'true') await git.click();
      await page.getByTestId('side-browser-toggle').click();
      await page.evaluate(() => (location.hash = '#/settings/general'));
      await page.getByTestId('settings-overlay').waitFor();
      await page.evaluate(() => (location.hash = '#/'));
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
      await page.getByTestId('evidence-toggle').click();
      const expanded = async (id) => (await page.getByTestId(id).getAttribute('aria-expanded')) === 'true';
      await waitFor(() => expanded('evidence-toggle'), { what: 'Evidence open' });
      const shut = () => ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      await shut();
      await waitFor(async () => !(await expanded('evidence-toggle')), { what: 'Evidence closed by the first Ctrl+W' });
      expectEqual(await expanded('side-browser-toggle'), true, 'the Browser still open after the first Ctrl+W');
      await shut();
      await waitFor(async () => !(await expanded('side-browser-toggle')), { what: 'the Browser closed by the second Ctrl+W' });
      const main = async () => (await ctl({ query: 'windows' })).find((w) => w.label === 'main');
      expectEqual((await main())?.visible, true, 'the window still shown after two presses');
      expectEqual(gone(host.pid), false, 'the host still running after two presses');
      await shot(page, 'close-order-evidence');
      await assertClean();
      await close();
    });
  });

  await check('close order: every side view, the terminal and a dialog close newest first before the window', async () => {
    await withSocket(startHost, { settings: { ...readySettings, closeToTray: true } }, async (host, ctl) => {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1600, height: 900 } });
      await page.getByTestId('sidebar').getByRole('button', { name: 'First chat' }).click();
      await page.getByTestId('chat-header').getByText('First chat').waitFor();
      const views = Object.keys(await openNow(page)).filter((k) => k !== 'terminal' && k !== 'dialog');
      // the panels beside a chat of a project that is a repository: none of them may be missing
      for (const known of ['git-panel', 'side-browser', 'evidence-panel', 'side-workbench']) {
        if (!views.includes(known)) throw new Error(`no ${known} among the side views found: ${views.join(', ')}`);
      }
      // opened one after the other: a terminal (below the chat, under panels drawn over it),
      // each panel found, then a dialog over them all
      // (a panel open by itself, the git panel on a wide window, is closed first so that the order is the check's)
      for (const [id, open] of Object.entries(await openNow(page))) {
        if (open && views.includes(id)) await page.getByTestId(id).locator(':scope > button[aria-expanded]').click();
      }
      const opened = [];
      await page.getByTestId('terminal-new').click();
      await page.getByTestId('terminal-screen').waitFor();
      opened.push('terminal');
      for (const id of views) {
        if (!(await openNow(page))[id]) await page.getByTestId(id).locator(':scope > button[aria-expanded]').click();
        await waitFor(async () => (await openNow(page))[id], { what: `${id} open` });
        opened.push(id);
      }
      // the command palette by its keys: the panels drawn over the chat dim the sidebar's buttons
      await page.keyboard.press('Control+k');
      await page.getByTestId('command-palette').waitFor();
      opened.push('dialog');
      await shot(page, 'close-order-all-open');

      const main = async () => (await ctl({ query: 'windows' })).find((w) => w.label === 'main');
      const closed = [];
      for (let press = 0; press <= opened.length; press += 1) {
        const before = await openNow(page);
        await ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
        if (press === opened.length) break;
        const after = await waitFor(async () => {
          const now = await openNow(page);
          return JSON.stringify(now) !== JSON.stringify(before) ? now : null;
        }, { what: `something closed by Ctrl+W number ${press + 1} (closed so far: ${closed.join(', ') || 'nothing'})` });
        const shut = Object.keys(before).filter((k) => before[k] && !after[k]);
        expectEqual(shut.length, 1, `one view closed by Ctrl+W number ${press + 1}: ${shut.join(', ')}`);
        closed.push(shut[0]);
        expectEqual((await main())?.visible, true, `the window still shown after ${closed.join(', ')}`);
      }
      expectEqual(closed, [...opened].reverse(), 'every view closed, newest first, before the window');
      // nothing left to close: the window closes as its close button does (here: to the tray)
      await waitFor(async () => (await main())?.visible === false, { what: 'the main window hidden to the tray' });
      await assertClean();
      await close();
    });
  });

  await check('close order: the Shortcuts list shows Ctrl+W in every language the page offers', async () => {
    await withSocket(startHost, { settings: readySettings }, async (host) => {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.evaluate(() => (location.hash = '#/settings/general/app'));
      const select = page.getByTestId('language-select');
      await select.waitFor();
      const languages = (await select.locator('option').evaluateAll((options) => options.map((o) => o.value))).filter((v) => v && v !== 'system');
      if (languages.length < 10) throw new Error(`too few languages offered: ${languages.join(', ')}`);
      for (const locale of languages) {
        await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale } });
        await page.reload();
        await page.evaluate(() => (location.hash = '#/settings/shortcuts'));
        const row = page.getByTestId('shortcut-closeView');
        await row.waitFor();
        const words = catalogueText(locale, 'controls.shortcuts.closeView');
        await waitFor(async () => (await row.innerText()).includes(words) || null, { what: `the ${locale} words of Ctrl+W: ${await row.innerText()}` });
        expectEqual(await page.getByTestId('shortcut-keys-closeView').innerText(), 'Ctrl+W', `the keys shown in ${locale}`);
        if (locale === 'fr' || locale === 'ja') await shot(page, `close-order-shortcuts-${locale}`);
      }
      await assertClean();
      await close();
    });
  });
}
