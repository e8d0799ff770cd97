// A file edited beside the chat keeps its own line ends, by a German reader on a phone-sized page
// against the real host: a Windows file stays CR LF throughout after a line is added, a file that
// mixes its line ends changes only where it was edited, and two saves asked for at once (a held
// Ctrl+S) both go through instead of the second being refused as a change on disk. A save of a
// file deleted on disk meanwhile says so in the reader's words and keeps the edits.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chat, readySettings, seeding } from './seed.mjs';

const CHAT = { id: 's-lines', title: 'Zeilen', answer: 'Die Datei ist bereit.' };

const NOW = '2026-03-01T10:00:00Z';

/** The project "demo" with a Windows file and a file of mixed line ends, and one chat in it. */
function seed(host) {
  seeding([chat(CHAT.id, CHAT.title)])(host);
  const dir = join(host.base, 'demo');
  writeFileSync(join(dir, 'windows.txt'), 'eins\r\nzwei\r\n');
  writeFileSync(join(dir, 'gemischt.txt'), 'alt\r\nneu\nende\r\n');
  writeFileSync(join(dir, 'weg.txt'), 'bald weg\n');
  const folder = join(host.dataRoot, 'sessions', CHAT.id);
  mkdirSync(folder, { recursive: true });
  const messages = [
    { id: 'u1', role: 'user', content: 'Bitte die Datei vorbereiten.', thought: null, createdAt: NOW, isError: false },
    { id: 'a1', role: 'assistant', content: CHAT.answer, thought: null, createdAt: NOW, isError: false },
  ];
  writeFileSync(join(folder, 'messages.json'), JSON.stringify(messages));
}

/** The chat's Files panel on a phone-sized page, and opening a file of the project root in it. */
async function openFiles(page) {
  // the host's answers can be held back, as on a slow machine: `window.__answerDelay` ms
  await page.context().addInitScript(() => {
    const own = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
    Object.defineProperty(WebSocket.prototype, 'onmessage', {
      configurable: true,
      get() {
        return own.get.call(this);
      },
      set(handler) {
        const held = (event) => (window.__answerDelay ? setTimeout(() => handler.call(this, event), window.__answerDelay) : handler.call(this, event));
        own.set.call(this, handler ? held : handler);
      },
    });
  });
  await page.reload();
  await page.getByTestId('drawer-toggle').click();
  await page.locator(`.session-row[data-session-id="${CHAT.id}"] .session-item`).click();
  await page.getByText(CHAT.answer).first().waitFor();
  const panel = page.getByTestId('side-workbench');
  await panel.getByTestId('side-toggle').click();
  const tree = panel.getByTestId('side-file-tree');
  const open = async (name) => {
    await tree.getByRole('button', { name, exact: true }).click();
    const view = panel.locator('.side-file-view:not([hidden])');
    await view.getByText(name, { exact: true }).waitFor();
    await view.locator('.cm-content').waitFor();
    return view;
  };
  const saved = (view) => view.getByRole('status').getByText('Gespeichert.').waitFor();
  return { panel, open, saved };
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('side files (German, 390 px): a CR LF file keeps its line ends when a line is added, and a held Ctrl+S saves without a false conflict', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'de' }, prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'de-DE' });
      const { open, saved } = await openFiles(page);
      const project = join(host.base, 'demo');
      // a line added at the end of a Windows file ends with CR LF like the others
      let view = await open('windows.txt');
      await view.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('drei');
      await page.keyboard.press('Enter');
      await view.getByRole('button', { name: 'Speichern', exact: true }).click();
      await saved(view);
      expectEqual(readFileSync(join(project, 'windows.txt'), 'latin1'), 'eins\r\nzwei\r\ndrei\r\n', 'the Windows file after a line was added');
      await shot(page, 'side-line-ends-de-390');

      // two saves asked for at once: the second follows the first, and nothing is refused
      await view.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('vier');
      // the second Ctrl+S comes after the host wrote the first save, before its answer is read
      await view.locator('.cm-content').evaluate(async (content) => {
        const press = () => content.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true }));
        window.__answerDelay = 600;
        press();
        await new Promise((done) => setTimeout(done, 300));
        press();
      });
      await waitFor(() => readFileSync(join(project, 'windows.txt'), 'latin1').endsWith('vier') || null, { what: 'the held Ctrl+S to save' });
      await saved(view);
      await waitFor(async () => (await view.getByRole('button', { name: 'Speichern', exact: true }).isDisabled()) || null, { what: 'the saves to end' });
      await page.waitForTimeout(1500);
      await page.evaluate(() => (window.__answerDelay = 0));
      expectEqual(await view.getByTestId('side-conflict').count(), 0, 'conflict notices after a held Ctrl+S');
      expectEqual(readFileSync(join(project, 'windows.txt'), 'latin1'), 'eins\r\nzwei\r\ndrei\r\nvier', 'the Windows file after a held Ctrl+S');

      // a file that mixes its line ends changes only in the line that was edited
      view = await open('gemischt.txt');
      await view.locator('.cm-line').nth(1).click();
      await page.keyboard.press('End');
      await page.keyboard.type('er');
      await view.getByRole('button', { name: 'Speichern', exact: true }).click();
      await saved(view);
      expectEqual(readFileSync(join(project, 'gemischt.txt'), 'latin1'), 'alt\r\nneuer\nende\r\n', 'the mixed file after one line was edited');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('side files (German, 390 px): a save of a file deleted on disk says so and keeps the edits', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'de' }, prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'de-DE' });
      const { panel, open } = await openFiles(page);
      const file = join(host.base, 'demo', 'weg.txt');
      const view = await open('weg.txt');
      await view.locator('.cm-content').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('meine Zeile');
      rmSync(file);
      await view.getByRole('button', { name: 'Speichern', exact: true }).click();
      await view.getByRole('alert').getByText('Die Datei ist nicht mehr auf dem Datenträger (verschoben oder gelöscht)', { exact: false }).waitFor();
      expectEqual(existsSync(file), false, 'a file made by the refused save');
      await panel.getByRole('tab', { name: 'weg.txt •' }).waitFor();
      expectEqual((await view.locator('.cm-content').innerText()).includes('meine Zeile'), true, 'the edits kept in the editor');
      await shot(page, 'side-save-gone-de-390');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
