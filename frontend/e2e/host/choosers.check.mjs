// The page in a browser, where the shell has no dialogs and no windows of its own, against the
// real host and the agent CLI stand-in: the paperclip opens the page's own file chooser (at the
// desktop's size, a small window and the mirror's phone size), the CLI's Markdown export is
// downloaded, and "Open in its own window" and the theme editor open a new tab of the page.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat } from './seed.mjs';

function seed(host) {
  const demo = join(host.base, 'demo');
  mkdirSync(demo, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path: demo, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  const sessions = [chat('s-pick', 'Pick chat', { agentSessionId: 'agent-pick-1' })];
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(sessions, null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-pick'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-pick', 'messages.json'), '[]');
  mkdirSync(join(host.home, 'docs'), { recursive: true });
  writeFileSync(join(host.home, 'docs', 'plan.txt'), 'the plan\n');
  writeFileSync(join(host.home, 'docs', 'notes.md'), '# notes\n');
}

const standin = { vorrel: { exportMarkdown: '# Chat ${session}\n\nFrom the CLI.\n' } };

async function openMenu(page, id) {
  const row = page.locator(`[data-session-id="${id}"]`);
  await row.hover();
  await row.locator('.session-menu-button').click();
  return row;
}

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('choosers: the paperclip picks files with the page’s own chooser at every size', async () => {
    const host = await startHost({ standin, prepare: seed });
    try {
      const sizes = [
        { name: '1440x900', viewport: { width: 1440, height: 900 } },
        { name: '800x700', viewport: { width: 800, height: 700 } },
        { name: '420x800', viewport: { width: 420, height: 800 } },
      ];
      for (const size of sizes) {
        const { page, assertClean, close } = await openPage(host, { viewport: size.viewport });
        await page.getByTestId('composer-input').waitFor();
        await page.getByTestId('attach-button').click();
        const chooser = page.getByRole('dialog', { name: 'Choose the files to attach' });
        await chooser.waitFor({ timeout: 30_000 });
        await chooser.getByTestId('folder-chooser-entry').filter({ hasText: 'docs/' }).click();
        const plan = chooser.getByTestId('file-chooser-entry').filter({ hasText: 'plan.txt' });
        await plan.waitFor();
        const box = await chooser.boundingBox();
        expectEqual(box.x >= 0 && box.x + box.width <= size.viewport.width + 1, true, `${size.name}: the chooser fits the width (${JSON.stringify(box)})`);
        await plan.getByRole('checkbox').check();
        const choose = chooser.getByTestId('file-chooser-choose');
        expectEqual(await choose.innerText(), 'Attach 1 file', `${size.name}: the choose button`);
        await shot(page, `choosers-attach-${size.name}`);
        await choose.click();
        await chooser.waitFor({ state: 'detached' });
        const chip = page.getByTestId('attachment-chip');
        await chip.first().waitFor({ timeout: 30_000 });
        expectEqual(await chip.first().getAttribute('title'), join(host.home, 'docs', 'plan.txt'), `${size.name}: the attached file`);
        expectEqual(await page.getByText('dialog unavailable').count(), 0, `${size.name}: no dialog error`);
        await assertClean();
        await close();
      }
    } finally {
      await host.stop();
    }
  });

  await check('choosers: the CLI’s Markdown export downloads, and own windows open as tabs of the page', async () => {
    const host = await startHost({ standin, prepare: seed });
    try {
      const { page, context, assertClean, close } = await openPage(host, { viewport: { width: 1440, height: 900 } });
      await page.getByTestId('composer-input').waitFor();
      let row = await openMenu(page, 's-pick');
      const [download] = await Promise.all([page.waitForEvent('download'), row.getByTestId('session-export-cli').click()]);
      expectEqual(readFileSync(await download.path(), 'utf8'), '# Chat agent-pick-1\n\nFrom the CLI.\n', 'the downloaded Markdown');
      const outcome = await page.getByTestId('session-export-outcome').innerText();
      expectEqual(outcome, `Downloaded as ${download.suggestedFilename()}.`, 'the outcome line');

      // The archives the host writes itself arrive as downloads too (saves.check.mjs reads them).
      for (const item of ['session-export-bundle', 'session-export-trace']) {
        row = await openMenu(page, 's-pick');
        const [archive] = await Promise.all([page.waitForEvent('download'), row.getByTestId(item).click()]);
        expectEqual((await archive.suggestedFilename()).length > 0, true, `${item}: a named download`);
      }

      row = await openMenu(page, 's-pick');
      const [tab] = await Promise.all([context.waitForEvent('page'), row.getByRole('menuitem', { name: 'Open in its own window' }).click()]);
      await tab.waitForLoadState();
      expectEqual(new URL(tab.url()).hash, '#/session/s-pick', 'the new tab shows the chat');
      await tab.getByTestId('composer-input').waitFor({ timeout: 30_000 });
      await shot(tab, 'choosers-session-tab');
      await tab.close();

      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      const [editor] = await Promise.all([context.waitForEvent('page'), page.getByTestId('skin-open-editor').click()]);
      await editor.getByTestId('theme-editor').waitFor({ timeout: 30_000 });
      expectEqual(new URL(editor.url()).hash, '#/theme-editor', 'the theme editor tab');
      await shot(editor, 'choosers-theme-editor-tab');
      await editor.close();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
