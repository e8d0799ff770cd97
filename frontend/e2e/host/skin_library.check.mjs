// The skin library of Settings › Appearance › Theme against the real host, tried as a new user
// would: a picked pack saved as a preset (with its thumbnail), renamed, exported, applied, replaced
// by the current look after a confirmation; another saved from the look and deleted; Undo last
// apply brings the look before back; the theme editor opens once and its changes show in the main
// page.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { control, hostSocket } from './harness.mjs';
import { makePack } from './skins.check.mjs';

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('skin library: presets saved, renamed, exported, applied, replaced, deleted and undone', async () => {
    const socketPath = hostSocket('vorrel-e2e-skinlib');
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
      // Replace overwrites the preset for good: it asks first, and Cancel keeps the preset as it was.
      await rows.first().getByTestId('skin-preset-replace').click();
      await rows.first().getByTestId('skin-preset-replace-confirm').waitFor();
      expectEqual((await invoke('skin_preset_list')).presets[0].skin, 'ocean', 'nothing replaced before the confirmation');
      await rows.first().getByRole('button', { name: 'Cancel' }).click();
      await rows.first().getByTestId('skin-preset-replace-confirm').waitFor({ state: 'detached' });
      await rows.first().getByTestId('skin-preset-replace').click();
      await rows.first().getByTestId('skin-preset-replace-confirm').click();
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
      const fromEditor = await editor.evaluate(() => window.__VORREL_INTERNALS__.invoke('skin_preset_list'));
      expectEqual(Array.isArray(fromEditor.presets), true, 'the editor page may call the host');
      await editor.getByTestId('theme-editor-text-color').fill('#123456');
      await waitFor(async () => (await bodyColor()) === 'rgb(18, 52, 86)', { what: 'the editor colour in the main page' });
      await editor.close();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('skin library: a loopback catalog lists a pack with its preview, downloads it, refuses when off, is removed; a library wallpaper is used and deleted', async () => {
    const socketPath = hostSocket('vorrel-e2e-skincat');
    const packFile = join('/tmp', `vorrel-e2e-skincat-${process.pid}.vorrelskin`);
    makePack(packFile);
    const packBytes = readFileSync(packFile);
    const preview = execFileSync('python3', ['-c', `
import struct, sys, zlib
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
raw = b''.join(b'\\x00' + b'\\x20\\x40\\x80' * 8 for _ in range(8))
sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 8, 8, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
`]);
    let catalogRequests = 0;
    const server = await new Promise((resolve) => {
      const s = createServer((req, res) => {
        const origin = `http://127.0.0.1:${s.address().port}`;
        if (req.url === '/catalog.json') {
          catalogRequests += 1;
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(JSON.stringify({
            schemaVersion: 1,
            packs: [{
              id: 'ocean', name: 'Ocean Breeze', author: 'Tess', skin: 'ocean', bytes: packBytes.length,
              sha256: createHash('sha256').update(packBytes).digest('hex'),
              downloadUrl: `${origin}/packs/ocean.vorrelskin`, previewUrl: `${origin}/previews/ocean.png`,
            }],
          }));
        } else if (req.url === '/previews/ocean.png') {
          res.writeHead(200, { 'content-type': 'image/png' });
          res.end(preview);
        } else if (req.url === '/packs/ocean.vorrelskin') {
          res.writeHead(200, { 'content-type': 'application/zip' });
          res.end(packBytes);
        } else {
          res.writeHead(404);
          res.end();
        }
      });
      s.listen(0, '127.0.0.1', () => resolve(s));
    });
    const origin = `http://127.0.0.1:${server.address().port}`;
    const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socketPath, VORREL_APP_SKIN_TEST_ORIGINS: origin } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      const section = page.getByTestId('settings-page-appearance-theme');
      const catalogs = section.getByTestId('skin-catalogs');
      await catalogs.waitFor();
      const sourceRows = catalogs.getByTestId('skin-source-row');
      await waitFor(async () => (await sourceRows.count()) === 1, { what: 'the official source' });

      await catalogs.getByTestId('skin-source-url').fill(`${origin}/catalog.json`);
      await catalogs.getByTestId('skin-source-label').fill('  Loopback  ');
      await catalogs.getByTestId('skin-source-add').click();
      await waitFor(async () => (await sourceRows.count()) === 2, { what: 'the added source' });
      const mine = sourceRows.nth(1);
      expectEqual((await mine.getByTestId('skin-source-name').innerText()).trim(), 'Loopback', 'the label, trimmed');

      await mine.getByTestId('skin-source-browse').click();
      const packRow = mine.getByTestId('skin-catalog-pack');
      await packRow.waitFor();
      expectEqual((await packRow.getByTestId('skin-catalog-pack-name').innerText()).trim(), 'Ocean Breeze', 'the listed pack');
      const img = packRow.getByTestId('skin-catalog-preview');
      await waitFor(async () => (await img.count()) === 1 && (await img.evaluate((i) => i.complete && i.naturalWidth)) > 0, { what: 'the preview drawn' });
      await mine.getByTestId('skin-source-browse').click();
      await packRow.waitFor();
      expectEqual(catalogRequests, 1, 'the catalog is fetched once in six hours');
      await mine.getByTestId('skin-source-refresh').click();
      await packRow.waitFor();
      await waitFor(() => catalogRequests === 2, { what: 'Refresh fetches again' });

      await packRow.getByTestId('skin-catalog-download').click();
      const dialog = section.getByTestId('skin-import-dialog');
      await dialog.waitFor();
      expectEqual(await dialog.getByTestId('skin-import-name').innerText(), 'Ocean Breeze', 'the downloaded pack in the dialog');
      await dialog.getByTestId('skin-import-discard').click();
      await dialog.waitFor({ state: 'detached' });

      await mine.getByTestId('skin-source-enabled').click();
      await waitFor(async () => !(await mine.getByTestId('skin-source-enabled').isChecked()), { what: 'switched off' });
      await mine.getByTestId('skin-source-browse').click();
      await waitFor(async () => ((await section.getByTestId('skin-error').innerText().catch(() => '')) || '').includes('source_disabled: source is disabled'), { what: 'the refusal' });
      await mine.getByTestId('skin-source-remove').click();
      await waitFor(async () => (await sourceRows.count()) === 1, { what: 'the source removed' });

      // The wallpaper library: a file in it is used as the wallpaper, then deleted.
      const libraryDir = join(host.dataRoot, 'wallpapers', 'library');
      mkdirSync(libraryDir, { recursive: true });
      writeFileSync(join(libraryDir, 'sea.png'), preview);
      const walls = section.getByTestId('skin-wallpapers');
      await walls.getByTestId('skin-wallpaper-library-refresh').click();
      const item = walls.getByTestId('skin-wallpaper-item');
      await waitFor(async () => (await item.count()) === 1, { what: 'the library file listed' });
      await item.getByTestId('skin-wallpaper-use').click();
      await page.getByTestId('skin-wallpaper').waitFor({ state: 'attached' });
      expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-wallpaper')), '1', 'the wallpaper is drawn');
      await item.getByTestId('skin-wallpaper-delete').click();
      await waitFor(async () => (await item.count()) === 0, { what: 'the library file deleted' });
      expectEqual(existsSync(join(libraryDir, 'sea.png')), false, 'the file is gone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      server.close();
      rmSync(packFile, { force: true });
    }
  });
}
