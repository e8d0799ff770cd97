// The Skin panel of Settings › Appearance › Theme against the real host, tried as a new user
// would: a pack picked in the open dialog is shown and applied (colours change at once and after a
// reload, the look before is kept), a pack whose wallpaper vanished keeps the look, a deep link to
// a pack on the web shows it and Discard removes it, and Export writes a pack the host reads back.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { control, hostSocket } from './harness.mjs';

// A pack made at test time: ocean, text #336699, scrim 40, a small PNG wallpaper and a preview.
export function makePack(path) {
  execFileSync('python3', ['-c', `
import hashlib, json, struct, sys, zipfile, zlib
def png(w, h):
    raw = b''.join(b'\\x00' + bytes(v for x in range(w) for v in (x % 256, y % 256, 120)) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
wall = png(64, 36)
manifest = {'schemaVersion': 1, 'name': 'Ocean Breeze', 'author': 'Tess', 'description': '<b>calm</b> water',
            'skin': 'ocean', 'textColor': '#336699', 'scrim': 40, 'composerOpacity': 90, 'uiOpacity': 85,
            'wallpaper': {'file': 'assets/wallpaper.png', 'kind': 'image', 'mime': 'image/png', 'name': 'sea.png',
                          'sha256': hashlib.sha256(wall).hexdigest()}}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('manifest.json', json.dumps(manifest))
    z.writestr('assets/wallpaper.png', wall)
`, path]);
}

function serve(file) {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      if (req.url === '/packs/ocean.vorrelskin') {
        res.writeHead(200, { 'content-type': 'application/zip' });
        res.end(readFileSync(file));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('skins: import, apply with undo, a deep link, discard, export and a cancelled save', async () => {
    const socketPath = hostSocket('vorrel-e2e-skins');
    const packSource = join('/tmp', `vorrel-e2e-skins-${process.pid}.vorrelskin`);
    makePack(packSource);
    const server = await serve(packSource);
    const origin = `http://127.0.0.1:${server.address().port}`;
    let pack = '';
    const host = await startHost({
      env: { VORREL_CONTROL_SOCKET: socketPath, VORREL_APP_SKIN_TEST_ORIGINS: origin },
      prepare: (h) => {
        pack = join(h.base, 'Ocean.vorrelskin');
        makePack(pack);
      },
    });
    const presets = join(host.dataRoot, 'skin-presets');
    const inspectDir = join(presets, '.staging', 'inspect');
    const uploadDir = join(presets, '.staging', 'upload');
    const list = (dir) => (existsSync(dir) ? readdirSync(dir) : []);
    try {
      const { page, assertClean, close, invoke } = await openPage(host);
      const open = async () => {
        await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
        const section = page.getByTestId('settings-page-appearance-theme');
        await section.getByTestId('skin-panel').waitFor();
        return section;
      };
      let section = await open();
      const dialog = section.getByTestId('skin-import-dialog');
      const importPicked = async () => {
        await control(socketPath, { inject: 'open_dialog', path: pack });
        await section.getByTestId('skin-import-file').click();
        await dialog.waitFor();
      };
      const bodyColor = () => page.evaluate(() => getComputedStyle(document.body).color);
      const skinAttr = () => page.evaluate(() => document.documentElement.getAttribute('data-skin'));

      // The wallpaper vanished between inspection and Apply: the look stays, no snapshot upload stays.
      await importPicked();
      expectEqual(await dialog.getByTestId('skin-import-name').innerText(), 'Ocean Breeze', 'the pack name');
      expectEqual((await dialog.innerText()).includes('<b>calm</b> water'), true, 'the description shown as text');
      const [inspected] = list(inspectDir);
      rmSync(join(inspectDir, inspected, 'assets', 'wallpaper.png'));
      const colorBefore = await bodyColor();
      await dialog.getByTestId('skin-import-apply').click();
      await section.getByTestId('skin-error').waitFor();
      expectEqual(await skinAttr() === 'ocean', false, 'the look did not change');
      expectEqual(await bodyColor(), colorBefore, 'the text colour did not change');
      expectEqual(list(presets).filter((n) => n.startsWith('.undo-tmp-')), [], 'no undo upload is left');
      await dialog.getByTestId('skin-import-discard').click();
      await dialog.waitFor({ state: 'detached' });

      // Apply for real.
      await importPicked();
      await dialog.getByTestId('skin-import-apply').click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await skinAttr()) === 'ocean', { what: 'data-skin ocean' });
      expectEqual(await bodyColor(), 'rgb(51, 102, 153)', 'the text colour of the pack');
      expectEqual(existsSync(join(presets, 'before-last-apply', 'manifest.json')), true, 'the look before is kept');
      await page.getByTestId('skin-wallpaper').waitFor({ state: 'attached' });
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await waitFor(async () => (await page.evaluate(() => document.documentElement.getAttribute('data-skin'))) === 'ocean', { what: 'ocean after reload' });
      expectEqual(await page.evaluate(() => getComputedStyle(document.body).color), 'rgb(51, 102, 153)', 'colour after reload');
      await page.getByTestId('skin-wallpaper').waitFor({ state: 'attached' });
      expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-wallpaper')), '1', 'the wallpaper is drawn after reload');
      section = await open();
      const dialog2 = section.getByTestId('skin-import-dialog');

      // A link opened by the system: the dialog shows the pack from the web; Discard removes it.
      const href = `${origin}/packs/ocean.vorrelskin`;
      await control(socketPath, { inject: 'deep_link', urls: [`vorrel://skin/import?url=${encodeURIComponent(href)}`] });
      await dialog2.waitFor();
      expectEqual(await dialog2.getByTestId('skin-import-name').innerText(), 'Ocean Breeze', 'the linked pack');
      expectEqual(list(inspectDir).length, 1, 'one inspection');
      await dialog2.getByTestId('skin-import-discard').click();
      await dialog2.waitFor({ state: 'detached' });
      await waitFor(() => list(inspectDir).length === 0, { what: 'the inspection folder removed' });
      expectEqual(list(join(host.dataRoot, 'skin-catalog-cache')).filter((n) => n.startsWith('url-')), [], 'no download left');

      // Export: a pack the host's reader accepts.
      const target = join(host.base, 'exported.vorrelskin');
      await control(socketPath, { inject: 'save_dialog', path: target });
      await section.getByTestId('skin-export').click();
      await section.getByTestId('skin-status').waitFor();
      expectEqual(existsSync(target), true, 'the pack was written');
      const read = await invoke('skin_pack_inspect', { path: target });
      expectEqual([read.skin, read.textColor, read.scrim, read.wallpaper?.mime], ['ocean', '#336699', 40, 'image/png'], 'the exported look');
      expectEqual(list(uploadDir), [], 'the upload is gone after the export');

      // A cancelled save leaves no upload behind.
      await control(socketPath, { inject: 'save_dialog' });
      await section.getByTestId('skin-export').click();
      await waitFor(async () => !(await section.getByTestId('skin-export').isDisabled()), { what: 'the export to end' });
      await waitFor(() => list(uploadDir).length === 0, { what: 'no upload folder' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
      server.close();
      rmSync(packSource, { force: true });
    }
  });
}
