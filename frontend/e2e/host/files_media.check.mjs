// Files in the chat against the real host, tried as a new user would: a PNG pasted into the
// composer becomes a chip with its thumbnail and reaches the agent as an "@" line, the sent
// image loads through the media scheme, a video dropped on the window shows its poster and plays
// from the media server, a file the agent names opens in the (fake) code editor at its line, and
// Settings lists the editors and the font families. Files outside the trusted folders stay
// unreadable until the desktop reports them.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { createConnection } from 'node:net';
import { hostSocket, outsideFolder } from './harness.mjs';
import { rgbPng } from './png.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const standins = resolve(here, '../../../tests/standins');

/** A noisy RGB PNG, large enough that the host makes a real thumbnail of it. */
function png(width, height) {
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) & 0xff;
  return rgbPng(width, height, () => [next(), next(), next()]);
}

function prompts(host) {
  return host
    .transcript()
    .filter((r) => r.program === 'vorrel' && r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => (r.message.params?.prompt ?? []).filter((b) => b?.type === 'text').map((b) => b.text).join(''));
}

/**
 * A program that writes its arguments, one a line, to `<its path>.argv`: whole when it appears (the
 * check reads it as soon as it is there).
 */
function fakeProgram(path) {
  writeFileSync(path, '#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.argv.part" && mv "$0.argv.part" "$0.argv"\n');
  chmodSync(path, 0o755);
}

/** One request on the control socket; the events it also streams are passed over. */
function control(socket, request) {
  return new Promise((done, fail) => {
    const conn = createConnection(socket);
    let buffer = '';
    conn.on('data', (data) => {
      buffer += data.toString();
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const answer = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (answer.id !== 1) continue;
        conn.end();
        if (answer.ok) done(answer.result);
        else fail(new Error(answer.error));
        return;
      }
    });
    conn.on('error', fail);
    conn.write(JSON.stringify({ id: 1, ...request }) + '\n');
  });
}

const loaded = (locator) => locator.evaluate((img) => img.complete && img.naturalWidth > 0);

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  // Outside every trusted folder (the temporary-files folder is trusted, so not under it).
  const outside = outsideFolder('vorrel-files-');
  const fakeBin = join(outside, 'bin');
  mkdirSync(fakeBin);
  fakeProgram(join(fakeBin, 'code'));
  const socketPath = hostSocket('vorrel-files-media');
  const env = {
    VORREL_CONTROL_SOCKET: socketPath,
    PATH: `${fakeBin}:${standins}:/usr/local/bin:/usr/bin:/bin`,
  };
  const named = join(outside, 'notes.ts');
  writeFileSync(named, 'export const x = 1;\n');

  try {
    await check('files: a pasted PNG is attached, reaches the agent and shows in the chat', async () => {
      const host = await startHost({ env, scenario: { reply: `See ${named}:42 for the place.` } });
      try {
        const { page, assertClean, close } = await openPage(host);
        const bytes = [...png(640, 320)];
        await page.getByTestId('composer-input').click();
        await page.evaluate((data) => {
          const file = new File([new Uint8Array(data)], 'Screen Shot.png', { type: 'image/png' });
          const dt = new DataTransfer();
          dt.items.add(file);
          const input = document.querySelector('[data-testid="composer-input"]');
          input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        }, bytes);
        const chip = page.getByTestId('attachment-chip');
        await chip.getByText(/\d{8}-\d{6}-\d{3}-Screen_Shot\.png/).waitFor();
        const thumb = chip.getByTestId('attachment-thumb');
        await thumb.waitFor();
        await waitFor(() => loaded(thumb), { what: 'the chip thumbnail to load' });
        expectEqual((await thumb.getAttribute('src')).startsWith('/__vorrel/media/'), true, 'the thumbnail comes through the media scheme');

        await page.getByTestId('composer-input').fill('what is in this picture?');
        await page.getByTestId('composer-input').press('Enter');
        const sent = await waitFor(() => prompts(host).find((p) => p.includes('what is in this picture?')), {
          ms: 20_000,
          what: 'the prompt at the agent',
        });
        const at = sent.split('\n').find((l) => l.startsWith('@'));
        expectEqual(
          /^@.*\/attachments\/paste\/\d{8}-\d{6}-\d{3}-Screen_Shot\.png$/.test(at ?? ''),
          true,
          `the prompt names the attachment on an "@" line: ${JSON.stringify(sent)}`,
        );
        expectEqual(existsSync(at.slice(1)), true, 'the attachment file exists');

        const image = page.getByTestId('transcript').getByTestId('message-image').first();
        await image.waitFor({ timeout: 20_000 });
        await waitFor(() => loaded(image), { what: 'the transcript image to load' });

        // A file the agent named opens in the code editor at its line.
        const ref = page.getByTestId('transcript').getByTestId('file-reference').filter({ hasText: 'notes.ts' });
        await ref.getByTestId('open-in-editor').click();
        const argv = join(fakeBin, 'code.argv');
        await waitFor(() => existsSync(argv), { what: 'the fake code editor to start' });
        expectEqual(readFileSync(argv, 'utf8'), `-g\n${named}:42\n`, 'the editor gets the file at its line');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check('files: several images pasted at once, all named image.png, each stay attached', async () => {
      const host = await startHost({ env });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 760 }, locale: 'fr-FR' });
        const count = 8;
        const images = Array.from({ length: count }, (_, i) => [...png(40 + i, 30)]);
        await page.getByTestId('composer-input').click();
        await page.evaluate((all) => {
          const dt = new DataTransfer();
          for (const data of all) dt.items.add(new File([new Uint8Array(data)], 'image.png', { type: 'image/png' }));
          const input = document.querySelector('[data-testid="composer-input"]');
          input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        }, images);
        const chips = page.getByTestId('attachment-chip');
        await waitFor(async () => (await chips.count()) === count, { what: `${count} attachment chips`, ms: 20_000 });
        const paths = await chips.evaluateAll((all) => all.map((c) => c.getAttribute('title')));
        expectEqual(new Set(paths).size, count, `each pasted image has a file of its own: ${JSON.stringify(paths)}`);
        const sizes = new Set(paths.map((p) => readFileSync(p).length));
        expectEqual(sizes.size, count, 'each file holds its own image');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check('files: a video dropped on the window becomes readable, shows its poster and plays', async () => {
      const video = join(outside, 'clip.webm');
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=320x240:rate=15', '-c:v', 'libvpx', '-b:v', '400k', video]);
      const host = await startHost({ env });
      try {
        const { page, assertClean, close } = await openPage(host);
        const status = (p) => page.evaluate((u) => fetch(u).then((r) => r.status), `/__vorrel/media/${encodeURIComponent(p)}`);
        expectEqual(await status(video), 403, 'an outside file named by the page stays unreadable');
        await page.evaluate((p) => window.__VORREL_INTERNALS__.invoke('paths_classify', { paths: [p] }), video);
        expectEqual(await status(video), 403, 'classifying a path the desktop never reported grants nothing');

        // the composer listens for drops once the workbench is up
        await page.getByTestId('composer-input').waitFor();
        await control(socketPath, { inject: 'drop', paths: [video] });
        const chip = page.getByTestId('attachment-chip').filter({ hasText: 'clip.webm' });
        await chip.waitFor();
        await waitFor(() => loaded(chip.getByTestId('attachment-thumb')), { ms: 20_000, what: 'the poster in the chip' });
        expectEqual([200, 206].includes(await status(video)), true, 'the dropped file is served');

        await page.getByTestId('composer-input').fill('a clip');
        await page.getByTestId('composer-input').press('Enter');
        const poster = page.getByTestId('transcript').getByTestId('video-poster').first();
        await poster.waitFor({ timeout: 20_000 });
        await waitFor(() => loaded(poster.getByTestId('video-poster-image')), { ms: 20_000, what: 'the poster in the chat' });
        await poster.click();
        const player = page.getByTestId('transcript').getByTestId('message-video').first();
        await player.waitFor();
        expectEqual((await player.getAttribute('src')).includes('/v1/media?t='), true, 'the video plays from the media server');
        await waitFor(() => player.evaluate((v) => v.readyState >= 2), { ms: 20_000, what: 'the video to have a frame' });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check('files: the picker answers the chosen files in order, and a cancel answers nothing', async () => {
      const host = await startHost({ env });
      try {
        const { invoke, close } = await openPage(host);
        const files = ['a.txt', 'b.png', 'c.md'].map((n) => join(outside, n));
        for (const f of files) writeFileSync(f, f);
        await control(socketPath, { inject: 'open_dialog', paths: files });
        expectEqual(await invoke('pick_attach_files'), files, 'the scripted files, in order');
        const served = await invoke('media_file_info', { path: files[1] }).then(
          () => true,
          () => false,
        );
        expectEqual(served, true, 'a picked file is readable');
        await control(socketPath, { inject: 'open_dialog' });
        expectEqual(await invoke('pick_attach_files'), [], 'a cancelled file picker');
        await control(socketPath, { inject: 'open_dialog' });
        expectEqual(await invoke('pick_attach_folder'), null, 'a cancelled folder picker');
        await close();
      } finally {
        await host.stop();
      }
    });

    await check('files: Settings lists the editors and the font families', async () => {
      const host = await startHost({ env });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.evaluate(() => {
          window.location.hash = '#/settings/general/app';
        });
        const row = page.getByTestId('editors-settings').locator('[data-editor-id="code"]');
        await row.getByText('Visual Studio Code').waitFor({ timeout: 15_000 });
        await page.evaluate(() => {
          window.location.hash = '#/settings/appearance/interface';
        });
        const fonts = page.getByTestId('font-family');
        await fonts.waitFor({ timeout: 15_000 });
        const count = await fonts.locator('option').count();
        expectEqual(count > 1, true, 'the system font families are offered');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
}
