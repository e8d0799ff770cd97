// The skin panel as a German reader meets it against the real host, on a desktop window and at
// phone width: a pack with a path out of its folder and a plain-http link are refused in German
// words (the host's text kept below as the detail), as are a switched-off catalog and an official
// one without an address, and a found wallpaper that cannot be fetched; each refusal shows in
// view where the user acted, and nothing of the panel is wider than the window. Every built-in skin, dark and light, keeps body text and the words on filled buttons
// readable (4.5:1) as Chromium draws them from the real style sheet.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { control, hostSocket } from './harness.mjs';
import { rgbPng } from './png.mjs';
import { DESKTOP, PHONE } from './newuser_walk.mjs';

const SKINS = ['default', 'rose', 'mist', 'ocean', 'ember', 'gothic'];
const OFF_SOURCE = { id: 'mine', url: 'https://mine.example/catalog.json', enabled: false, official: false, label: 'Mein Katalog' };

function makeSlipPack(path) {
  execFileSync('python3', ['-c', `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('manifest.json', json.dumps({'schemaVersion': 1, 'name': 'Slip'}))
    z.writestr('../outside.png', b'x')
`, path]);
}

function contrast(fg, bg) {
  const lum = ([r, g, b]) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const over = fg.slice(0, 3).map((v, i) => v * fg[3] + bg[i] * (1 - fg[3]));
  const [a, b] = [lum(over), lum(bg)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`skin words: refusals in German (${label})`, async () => {
      const socketPath = hostSocket('vorrel-e2e-skinwords');
      let pack = '';
      // The loopback stand-in for the image host: it serves the found picture until told it is gone.
      const picture = rgbPng(8, 8, () => [200, 30, 30]);
      let gone = false;
      const server = await new Promise((resolve) => {
        const s = createServer((req, res) => {
          if (!gone && req.url.startsWith('/media/red.png')) {
            res.writeHead(200, { 'content-type': 'image/png' });
            res.end(picture);
          } else {
            res.writeHead(404);
            res.end();
          }
        });
        s.listen(0, '127.0.0.1', () => resolve(s));
      });
      const origin = `http://127.0.0.1:${server.address().port}`;
      const found = { structuredOutput: { items: [{ fullUrl: `${origin}/media/red.png`, username: 'painter' }] } };
      const hostsDir = mkdtempSync(join(tmpdir(), 'vorrel-e2e-skinwords-'));
      const hostsFile = join(hostsDir, 'wallpaper-hosts.json');
      writeFileSync(hostsFile, JSON.stringify({ socialImageHost: origin.slice('http://'.length) }));
      const host = await startHost({
        settings: { locale: 'de' },
        standin: { vorrel: { commands: [{ contains: ['-p'], stdout: JSON.stringify(found) }] } },
        env: {
          VORREL_CONTROL_SOCKET: socketPath,
          VORREL_APP_SKIN_TEST_ORIGINS: origin,
          VORREL_APP_WALLPAPER_HOSTS: hostsFile,
        },
        prepare: (h) => {
          // signed in: the agent's own sign-in file
          mkdirSync(join(h.home, '.vorrel'), { recursive: true });
          writeFileSync(join(h.home, '.vorrel', 'auth.json'), '{}');
          pack = join(h.base, 'Slip.vorrelskin');
          makeSlipPack(pack);
          // a catalog of the user's, switched off
          mkdirSync(join(h.dataRoot, 'skin-presets'), { recursive: true });
          writeFileSync(join(h.dataRoot, 'skin-presets', 'sources.json'), JSON.stringify([OFF_SOURCE]));
        },
      });
      try {
        const { page, assertClean, close, invoke } = await openPage(host, { viewport, locale: 'de-DE' });
        await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
        await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
        const section = page.getByTestId('settings-page-appearance-theme');
        await section.getByTestId('skin-panel').waitFor();
        const error = section.getByTestId('skin-error');
        const wide = () => page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        // Whether the refusal can be seen as it stands: inside the window and every box that clips it.
        const inView = () =>
          error.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const boxes = [{ top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth }];
            for (let p = el.parentElement; p; p = p.parentElement) {
              if (getComputedStyle(p).overflowY !== 'visible') boxes.push(p.getBoundingClientRect());
            }
            return r.height > 0 && boxes.every((b) => r.top >= b.top - 1 && r.bottom <= b.bottom + 1 && r.left >= b.left - 1 && r.right <= b.right + 1);
          });
        const scrollToTop = () =>
          page.evaluate(() => {
            for (const el of document.querySelectorAll('*')) if (el.scrollTop) el.scrollTop = 0;
            window.scrollTo(0, 0);
          });

        await control(socketPath, { inject: 'open_dialog', path: pack });
        await section.getByTestId('skin-import-file').click();
        await error.waitFor();
        await waitFor(inView, { what: `the refusal of the picked file in view (${label})` });
        const picked = await error.innerText();
        expectEqual(picked.startsWith('Diese Datei ist kein lesbares Skin-Paket.'), true, `the refusal in German: ${picked}`);
        expectEqual(await error.getByTestId('skin-error-detail').innerText(), 'Details: invalid_pack: unsafe zip path', 'the host text as the detail');
        expectEqual(await wide(), false, 'the panel fits the window');
        await error.scrollIntoViewIfNeeded();
        await shot(page, `skin-words-${label}-pack`);

        await scrollToTop();
        await section.getByTestId('skin-import-url').fill('http://127.0.0.1:9/theme.vorrelskin');
        await section.getByTestId('skin-import-url-go').click();
        await waitFor(async () => (await error.innerText()).startsWith('Dieser Link kann nicht abgerufen werden') || null, { what: 'the link refused in German' });
        await waitFor(inView, { what: `the refusal of the link in view (${label})` });
        expectEqual(await error.getByTestId('skin-error-detail').innerText(), 'Details: url_blocked: https required', 'the link refusal detail');
        expectEqual(await wide(), false, 'the panel fits the window after the link');
        expectEqual(await section.getByTestId('skin-import-dialog').count(), 0, 'no pack is shown');

        // The catalogs: one switched off, and the official one where this build has no address for it.
        const catalogs = section.getByTestId('skin-catalogs');
        const row = (id) => catalogs.locator(`[data-testid="skin-source-row"][data-source-id="${id}"]`);
        await row(OFF_SOURCE.id).waitFor();
        const refusals = [[OFF_SOURCE.id, 'Dieser Katalog ist ausgeschaltet.', 'source_disabled: source is disabled']];
        const official = (await invoke('skin_sources_list')).find((s) => s.official);
        if (official.url.trim() === '')
          refusals.push(['official', 'In dieser Version ist keine Adresse für den offiziellen Katalog', 'official_unconfigured: official catalog URL is empty']);
        for (const [id, words, detail] of refusals) {
          await scrollToTop();
          await row(id).getByTestId('skin-source-browse').click();
          await waitFor(async () => (await error.innerText()).startsWith(words) || null, { what: `${detail} in German` });
          expectEqual(await error.getByTestId('skin-error-detail').innerText(), `Details: ${detail}`, 'the catalog refusal detail');
          await waitFor(inView, { what: `the refusal of ${id} in view (${label})` });
        }
        expectEqual(await wide(), false, 'the panel fits the window after the catalogs');

        // A found picture that is gone when Use fetches it: told in German beside the tiles.
        const walls = section.getByTestId('skin-wallpapers');
        await walls.getByTestId('skin-agora-query').fill('rote Himmel');
        await walls.getByTestId('skin-agora-search').click();
        const tile = walls.getByTestId('skin-source-tile');
        await waitFor(async () => (await tile.count()) === 1 || null, { what: 'the found tile', ms: 60_000 });
        gone = true;
        await tile.getByTestId('skin-source-use').click();
        const reason = walls.getByTestId('skin-sources-reason');
        await waitFor(async () => (await reason.count()) === 1 || null, { what: 'the failed fetch told beside the tiles' });
        expectEqual(
          (await reason.innerText()).trim(),
          'Nichts anzuzeigen: Der Download ist fehlgeschlagen. Prüfen Sie die Verbindung und versuchen Sie es erneut.',
          'the failed fetch in German',
        );
        expectEqual(await wide(), false, 'the panel fits the window after the wallpaper');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        server.close();
        rmSync(hostsDir, { recursive: true, force: true });
      }
    });
  }

  await check('skin words: every built-in skin keeps its text readable', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: DESKTOP });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      const low = [];
      for (const theme of ['dark', 'light']) {
        for (const skin of SKINS) {
          const drawn = await page.evaluate(
            ([t, s]) => {
              const root = document.documentElement;
              root.setAttribute('data-theme', t);
              root.setAttribute('data-skin', s);
              root.style.removeProperty('--text-color');
              const rgba = (text) => {
                const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
                return [r, g, b, a];
              };
              const probe = (className, parent) => {
                const el = document.createElement(className === 'primary' ? 'button' : 'span');
                el.className = className;
                el.textContent = 'Aa';
                parent.append(el);
                const color = rgba(getComputedStyle(el).color);
                el.remove();
                return color;
              };
              const surfaces = {};
              for (const name of ['--bg', '--panel', '--panel-2']) surfaces[name] = getComputedStyle(root).getPropertyValue(name).trim();
              const button = document.createElement('button');
              button.className = 'primary';
              document.body.append(button);
              const filled = { fg: rgba(getComputedStyle(button).color), bg: rgba(getComputedStyle(button).backgroundColor) };
              button.remove();
              return {
                body: rgba(getComputedStyle(document.body).color),
                muted: probe('muted', document.body),
                link: probe('link-button', document.body),
                surfaces,
                filled,
              };
            },
            [theme, skin],
          );
          const surface = async (css) => page.evaluate((c) => {
            const el = document.createElement('div');
            el.style.background = c;
            document.body.append(el);
            const [r, g, b] = getComputedStyle(el).backgroundColor.match(/[\d.]+/g).map(Number);
            el.remove();
            return [r, g, b];
          }, css);
          for (const [name, css] of Object.entries(drawn.surfaces)) {
            const bg = await surface(css);
            for (const [what, fg] of [['body text', drawn.body], ['quiet text', drawn.muted], ['link', drawn.link]]) {
              const r = contrast(fg, bg);
              if (r < 4.5) low.push(`${skin}/${theme}: ${what} on ${name} ${r.toFixed(2)}`);
            }
          }
          const r = contrast(drawn.filled.fg, drawn.filled.bg.slice(0, 3));
          if (r < 4.5) low.push(`${skin}/${theme}: a filled button's words ${r.toFixed(2)}`);
        }
      }
      expectEqual(low, [], 'every pair readable');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
