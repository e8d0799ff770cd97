// The skin panel as a German reader meets it against the real host, on a desktop window and at
// phone width: a pack with a path out of its folder and a plain-http link are refused in German
// words (the host's text kept below as the detail), and nothing of the panel is wider than the
// window.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { control } from './harness.mjs';
import { DESKTOP, PHONE } from './newuser_walk.mjs';

function makeSlipPack(path) {
  execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('manifest.json', json.dumps({'schemaVersion': 1, 'name': 'Slip'}))
    z.writestr('../outside.png', b'x')
`, path]);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`skin words: refusals in German (${label})`, async () => {
      const socketPath = `/tmp/vorrel-e2e-skinwords-${process.pid}-${Date.now()}.sock`;
      let pack = '';
      const host = await startHost({
        settings: { locale: 'de' },
        env: { VORREL_CONTROL_SOCKET: socketPath },
        prepare: (h) => {
          pack = join(h.base, 'Slip.vorrelskin');
          makeSlipPack(pack);
        },
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'de-DE' });
        await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
        await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
        const section = page.getByTestId('settings-page-appearance-theme');
        await section.getByTestId('skin-panel').waitFor();
        const error = section.getByTestId('skin-error');
        const wide = () => page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);

        await control(socketPath, { inject: 'open_dialog', path: pack });
        await section.getByTestId('skin-import-file').click();
        await error.waitFor();
        const picked = await error.innerText();
        expectEqual(picked.startsWith('Diese Datei ist kein lesbares Skin-Paket.'), true, `the refusal in German: ${picked}`);
        expectEqual(await error.getByTestId('skin-error-detail').innerText(), 'Details: invalid_pack: unsafe zip path', 'the host text as the detail');
        expectEqual(await wide(), false, 'the panel fits the window');
        await error.scrollIntoViewIfNeeded();
        await shot(page, `skin-words-${label}-pack`);

        await section.getByTestId('skin-import-url').fill('http://127.0.0.1:9/theme.vorrelskin');
        await section.getByTestId('skin-import-url-go').click();
        await waitFor(async () => (await error.innerText()).startsWith('Dieser Link kann nicht abgerufen werden') || null, { what: 'the link refused in German' });
        expectEqual(await error.getByTestId('skin-error-detail').innerText(), 'Details: url_blocked: https required', 'the link refusal detail');
        expectEqual(await wide(), false, 'the panel fits the window after the link');
        expectEqual(await section.getByTestId('skin-import-dialog').count(), 0, 'no pack is shown');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
