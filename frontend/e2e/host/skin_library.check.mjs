// The skin library of Settings › Appearance › Theme against the real host, tried as a new user
// would: a picked pack saved as a preset (with its thumbnail), renamed, exported, applied, replaced
// by the current look; another saved from the look and deleted; Undo last apply brings the look
// before back; the theme editor opens once and its changes show in the main page.
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { control, makePack } from './skins.check.mjs';

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('skin library: presets saved, renamed, exported, applied, replaced, deleted and undone', async () => {
    const socketPath = `/tmp/vorrel-e2e-skinlib-${process.pid}-${Date.now()}.sock`;
    let pack = '';
    const host = await startHost({
      env: { VORREL_CONTROL_SOCKET: socketPath },
      prepare: (h) => {
        pack = join(h.base, 'Ocean.vorrelskin');
        makePack(pack);
      },
    });
    try {
      const { page, assertClean, close, invoke } = await openPage(host);
      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      const section = page.getByTestId('settings-page-appearance-theme');
      await section.getByTestId('skin-panel').waitFor();
      const presets = section.getByTestId('skin-presets');
      const rows = presets.getByTestId('skin-preset-row');
      const dialog = section.getByTestId('skin-import-dialog');
      const bodyColor = () => page.evaluate(() => getComputedStyle(document.body).color);
      const idle = () => waitFor(async () => !(await presets.getByTestId('skin-preset-save-current').isDisabled()), { what: 'the panel idle' });
      const names = async () => (await presets.getByTestId('skin-preset-name').allInnerTexts()).map((n) => n.trim());

      // The picked pack, saved from the import dialog: one row with its thumbnail.
      await control(socketPath, { inject: 'open_dialog', path: pack });
      await section.getByTestId('skin-import-file').click();
      await dialog.waitFor();
      await dialog.getByTestId('skin-import-save-preset').click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await rows.count()) === 1, { what: 'one preset' });
      expectEqual(await names(), ['Ocean Breeze'], 'the preset is named by its pack');
      const thumb = rows.first().getByTestId('skin-preset-thumb');
      await waitFor(async () => (await thumb.evaluate((img) => img.complete && img.naturalWidth)) > 0, { what: 'the thumbnail drawn' });

      // Renamed.
      await rows.first().getByTestId('skin-preset-rename').click();
      await rows.first().getByTestId('skin-preset-rename-input').fill('  Sea  ');
      await rows.first().getByTestId('skin-preset-rename-save').click();
      await waitFor(async () => (await names()).join() === 'Sea', { what: 'the new name' });

      // Exported: a pack the host reads back.
      const target = join(host.base, 'sea.vorrelskin');
      await control(socketPath, { inject: 'save_dialog', path: target });
      await rows.first().getByTestId('skin-preset-export').click();
      await waitFor(() => existsSync(target) && statSync(target).size > 0, { what: 'the exported pack' });
      await idle();
      const read = await invoke('skin_pack_inspect', { path: target });
      expectEqual([read.name, read.skin, read.textColor], ['Sea', 'ocean', '#336699'], 'the exported preset');

      // Applied: the preset's look.
      await rows.first().getByTestId('skin-preset-apply').click();
      await waitFor(async () => (await bodyColor()) === 'rgb(51, 102, 153)', { what: 'the preset colour' });
      await idle();
      expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-skin')), 'ocean', 'the preset skin');

      // Another preset saved from the current look, then deleted after a confirmation.
      await presets.getByTestId('skin-preset-save-current').click();
      await waitFor(async () => (await rows.count()) === 2, { what: 'two presets' });
      await idle();
      const mine = rows.first();
      await mine.getByTestId('skin-preset-delete').click();
      await mine.getByTestId('skin-preset-delete-confirm').click();
      await waitFor(async () => (await names()).join() === 'Sea', { what: 'the saved look deleted' });

      // The look changed (as the theme editor would), then kept in Sea by Replace.
      await page.evaluate(() => {
        localStorage.setItem('vorrel-app.text-color', '#aa0000');
        localStorage.setItem('vorrel-app.skin', 'rose');
      });
      await rows.first().getByTestId('skin-preset-replace').click();
      await idle();
      const listed = await invoke('skin_preset_list');
      expectEqual([listed.presets.length, listed.presets[0].name, listed.presets[0].skin], [1, 'Sea', 'rose'], 'Sea holds the current look');

      // Back to the ocean look, then Sea applied: Undo last apply brings the ocean colour back.
      await page.evaluate(() => {
        localStorage.setItem('vorrel-app.text-color', '#336699');
        localStorage.setItem('vorrel-app.skin', 'ocean');
      });
      await rows.first().getByTestId('skin-preset-apply').click();
      await waitFor(async () => (await bodyColor()) === 'rgb(170, 0, 0)', { what: 'the replaced preset applied' });
      await idle();
      await presets.getByTestId('skin-preset-undo').click();
      await waitFor(async () => (await bodyColor()) === 'rgb(51, 102, 153)', { what: 'the look before back' });
      await idle();

      // The theme editor: opened twice, one window; a text colour set in its page shows here.
      await section.getByTestId('skin-open-editor').click();
      await idle();
      await section.getByTestId('skin-open-editor').click();
      await idle();
      const editors = (await control(socketPath, { query: 'windows' })).filter((w) => w.label === 'theme-editor');
      expectEqual(editors.length, 1, 'one editor window');
      const editor = await page.context().newPage();
      await editor.goto(editors[0].url);
      await editor.getByTestId('theme-editor').waitFor();
      expectEqual(await editor.getByTestId('theme-editor-skin').inputValue(), 'ocean', 'the editor shows the look');
      await editor.getByTestId('theme-editor-text-color').fill('#123456');
      await waitFor(async () => (await bodyColor()) === 'rgb(18, 52, 86)', { what: 'the editor colour in the main page' });
      await editor.close();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
