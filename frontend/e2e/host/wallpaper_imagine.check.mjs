// Wallpapers from the agent, tried as a new user would in Settings › Appearance › Theme: Imagine
// shows the picture the agent drew (not the link it left beside it), an Agora search shows only
// the media the loopback host really serves, Use makes a tile the wallpaper and puts it into the
// library, and the library deletes it again.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

/** An 8×8 PNG of one colour. */
function png(r, g, b) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(8, 0);
  ihdr.writeUInt32BE(8, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(8).fill([r, g, b]).flat())]);
  const raw = Buffer.concat(Array(8).fill(row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('wallpapers: imagine and an Agora search show tiles, Use sets the wallpaper, the library deletes it', async () => {
    const red = png(200, 30, 30);
    const blue = png(30, 30, 200);
    const server = await new Promise((resolve) => {
      const s = createServer((req, res) => {
        if (req.url.startsWith('/media/red.png')) {
          res.writeHead(200, { 'content-type': 'image/png' });
          res.end(red);
        } else if (req.url.startsWith('/media/blue.png')) {
          res.writeHead(200, { 'content-type': 'image/png' });
          res.end(blue);
        } else if (req.url.startsWith('/media/page')) {
          res.writeHead(200, { 'content-type': 'text/html' });
          res.end('<html><body>' + 'x'.repeat(200) + '</body></html>');
        } else {
          res.writeHead(404);
          res.end();
        }
      });
      s.listen(0, '127.0.0.1', () => resolve(s));
    });
    const origin = `http://127.0.0.1:${server.address().port}`;
    const media = `${origin}/media`;
    const imagineAnswer = {
      structuredOutput: { items: [{ localPath: '${cwd}/wallpaper-1.png', fullUrl: 'x' }, { localPath: '${cwd}/borrowed.png', fullUrl: 'y' }] },
    };
    const searchAnswer = {
      structuredOutput: {
        items: [
          { fullUrl: `${media}/red.png`, username: 'painter', postUrl: 'https://agora.social/painter/status/12345678' },
          { fullUrl: `${media}/page` },
          { fullUrl: `${media}/missing.png` },
          { fullUrl: `${media}/blue.png` },
          { fullUrl: 'https://agora.social/painter/status/12345678' },
        ],
      },
    };
    // The media host table of the test: the loopback server stands in for the image host.
    const hostsDir = mkdtempSync(join(tmpdir(), 'vorrel-e2e-wallhosts-'));
    const hostsFile = join(hostsDir, 'wallpaper-hosts.json');
    writeFileSync(hostsFile, JSON.stringify({ socialImageHost: origin.slice('http://'.length) }));
    const host = await startHost({
      standin: {
        vorrel: {
          commands: [
            {
              contains: ['-p', '--always-approve'],
              filesBase64: { '${cwd}/wallpaper-1.png': red.toString('base64') },
              links: { '${cwd}/borrowed.png': '/etc/hostname' },
              stdout: JSON.stringify(imagineAnswer),
            },
            { contains: ['-p'], absent: ['--always-approve'], stdout: JSON.stringify(searchAnswer) },
          ],
        },
      },
      env: { VORREL_APP_SKIN_TEST_ORIGINS: origin, VORREL_APP_WALLPAPER_HOSTS: hostsFile },
      prepare: (h) => {
        // Signed in: the agent's own sign-in file.
        mkdirSync(join(h.home, '.vorrel'), { recursive: true });
        writeFileSync(join(h.home, '.vorrel', 'auth.json'), '{}');
      },
    });
    try {
      const { page, assertClean, close, invoke } = await openPage(host);
      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      const section = page.getByTestId('settings-page-appearance-theme');
      const walls = section.getByTestId('skin-wallpapers');
      await walls.waitFor();
      const tiles = walls.getByTestId('skin-source-tile');
      const library = walls.getByTestId('skin-wallpaper-item');

      // Imagine: the drawn picture only.
      await walls.getByTestId('skin-imagine-prompt').fill('  a red dawn  ');
      await walls.getByTestId('skin-imagine-run').click();
      await waitFor(async () => (await tiles.count()) === 1, { what: 'one imagined tile', ms: 60000 });
      const thumb = tiles.first().getByTestId('skin-source-thumb');
      await waitFor(async () => (await thumb.evaluate((img) => img.complete && img.naturalWidth)) > 0, { what: 'the imagined picture drawn' });
      await tiles.first().getByTestId('skin-source-use').click();
      await page.getByTestId('skin-wallpaper').waitFor({ state: 'attached' });
      expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-wallpaper')), '1', 'the imagined wallpaper is drawn');
      const today = join(host.dataRoot, 'wallpapers', 'imagine');
      const days = readdirSync(today).filter((d) => /^\d{4}-\d{2}-\d{2}$/.test(d));
      expectEqual(readdirSync(join(today, days[0])), ['wallpaper-1.png'], 'only the real picture joined the library');
      await waitFor(async () => (await library.count()) === 1, { what: 'the imagined file in the library' });

      // The Agora search: only what the loopback host really serves as a picture.
      await walls.getByTestId('skin-agora-query').fill('red skies');
      await walls.getByTestId('skin-agora-sort').selectOption('latest');
      await walls.getByTestId('skin-agora-search').click();
      await waitFor(async () => (await tiles.count()) === 2, { what: 'two found tiles', ms: 60000 });
      const srcs = await tiles.getByTestId('skin-source-thumb').evaluateAll((imgs) => imgs.map((i) => i.getAttribute('src')));
      expectEqual(srcs, [`${media}/red.png?name=orig`, `${media}/blue.png?name=orig`], 'the served pictures, in the answer order');
      await tiles.nth(1).getByTestId('skin-source-use').click();
      await waitFor(async () => (await library.count()) === 2, { what: 'the found picture in the library' });
      const names = await library.getByTestId('skin-wallpaper-name').allInnerTexts();
      expectEqual(names.some((n) => n.endsWith('.png') && n !== 'wallpaper-1.png'), true, 'the download is listed');

      // Empty prompts never reach the agent; the library deletes the download.
      const prompt = await invoke('wallpaper_imagine', { prompt: '   ' });
      expectEqual([prompt.errorCode, prompt.message], ['empty', 'empty prompt'], 'an empty prompt');
      const fetched = library.filter({ hasNotText: 'wallpaper-1.png' });
      await fetched.getByTestId('skin-wallpaper-delete').click();
      await waitFor(async () => (await library.count()) === 1, { what: 'the download deleted' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
      server.close();
      rmSync(hostsDir, { recursive: true, force: true });
    }
  });
}
