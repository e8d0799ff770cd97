// Terminal tabs and the side browser against the real host: a terminal tab runs the user's bash
// on a real pseudo-terminal and follows the panel's size; the side browser opens a page of a
// loopback server and the page's download, played over the control channel, is saved where the
// save dialog answered and listed as saved; the download hook the view runs hands a page's blob
// and redirecting links over in a real Chromium page.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { control, hostSocket, waitFor } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

/** A trusted project with one chat, so that the chat pane (and its terminal) shows. */
function seedChat(host) {
  const dir = join(host.base, 'work');
  mkdirSync(dir, { recursive: true });
  const project = { id: 'p-work', name: 'work', path: dir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-term', projectId: 'p-work', title: 'Terminal chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-term'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-term', 'messages.json'), '[]');
  host.work = dir;
}

const FILE_BYTES = 'report from the test server\n'.repeat(40);

/** A loopback site: a page with a download link and the file behind it. */
async function startSite() {
  const server = createServer((req, res) => {
    if (req.url === '/page') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Files</title><a href="/files/report.txt" download>report</a>');
    } else if (req.url === '/dl-page') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(
        '<!doctype html><title>Downloads</title>' +
          '<a id="blob" download="notes.txt">blob</a> <a id="redir" href="/redirect" download="via.pdf">signed</a>' +
          "<script>document.getElementById('blob').href = URL.createObjectURL(new Blob(['hello blob'], { type: 'text/plain' }));</script>",
      );
    } else if (req.url === '/redirect') {
      res.writeHead(302, { Location: '/files/report.txt' });
      res.end();
    } else if (req.url === '/files/report.txt') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(FILE_BYTES);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

const screenText = (page) => page.getByTestId('terminal-screen').locator('.xterm-rows').innerText();
// Whether the screen shows `text`, a line longer than the terminal is wide (a deep folder's path)
// read across the rows it wraps over.
const shows = async (page, text) => (await screenText(page)).replace(/\n/g, '').includes(text);

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('a terminal tab runs bash in the project, shows its output and follows the panel size', async () => {
    const host = await startHost({ prepare: seedChat, env: { SHELL: '/bin/bash', PS1: '$ ' } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal chat' }).click();
      await page.getByTestId('terminal-new').click();
      const screen = page.getByTestId('terminal-screen');
      await screen.locator('.xterm-rows').waitFor();
      // As a user does: type once the shell has drawn its prompt.
      await waitFor(async () => (await screenText(page)).trim().length > 0, { ms: 30_000, what: 'the shell prompt' });
      await screen.click();
      await page.keyboard.type('echo hi-$((20+1)) in $PWD');
      await page.keyboard.press('Enter');
      await waitFor(() => shows(page, `hi-21 in ${host.work}`), { what: 'the echoed line' });

      // Another page of the workbench and back: the tab and what it printed are still there.
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByTestId('terminal-screen').waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');
      await page.locator('.settings-backdrop').waitFor({ state: 'detached' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal chat' }).click();
      await waitFor(() => shows(page, `hi-21 in ${host.work}`), { what: 'the tab came back' });

      const before = await page.getByTestId('terminal-body').boundingBox();
      const grip = await page.getByTestId('terminal-grip').boundingBox();
      await page.mouse.move(grip.x + 40, grip.y + grip.height / 2);
      await page.mouse.down();
      await page.mouse.move(grip.x + 40, grip.y - 160, { steps: 8 });
      await page.mouse.up();
      const after = await page.getByTestId('terminal-body').boundingBox();
      if (after.height < before.height + 100) throw new Error(`the panel did not grow: ${before.height} -> ${after.height}`);
      const rows = async () => screen.locator('.xterm-rows > div').count();
      await waitFor(async () => (await rows()) > 14, { what: 'the terminal refitted' });
      // The refit settles over a few frames and the shell's size follows it through the host: a
      // question asked mid-refit may be answered with the size before. Ask until the answer names
      // the rows the screen shows.
      await screen.click();
      const deadline = Date.now() + 60_000;
      for (let ask = 1; ; ask++) {
        const shown = await rows();
        await page.keyboard.type(`echo "ask${ask} size=$(stty size)"`);
        await page.keyboard.press('Enter');
        let said = null;
        await waitFor(
          async () => {
            const m = new RegExp(`ask${ask} size=(\\d+) \\d+`).exec(await screenText(page));
            said = m ? Number(m[1]) : null;
            return said !== null;
          },
          { what: `the shell's answer to stty size (ask ${ask})` },
        );
        if (said === shown && said === (await rows())) break;
        if (Date.now() > deadline) throw new Error(`stty size said ${said} rows while the screen shows ${shown}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      const stored = await page.evaluate(() => localStorage.getItem('vorrel.bottomTerminal.height'));
      expectEqual(Number(stored) >= after.height - 2, true, 'the kept panel height');
      await shot(page, 'terminal-tab');

      await page.keyboard.type('exit 4');
      await page.keyboard.press('Enter');
      await page.getByTestId('terminal-ended').getByText('(exited 4)').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a terminal tab open across a host restart says its shell ended and opens a new one', async () => {
    const first = await startHost({ prepare: seedChat, env: { SHELL: '/bin/bash', PS1: '$ ' } });
    let second = null;
    try {
      const { page, assertClean, close } = await openPage(first);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal chat' }).click();
      await page.getByTestId('terminal-new').click();
      const screen = page.getByTestId('terminal-screen');
      await waitFor(async () => (await screenText(page)).trim().length > 0, { ms: 30_000, what: 'the shell prompt' });
      await screen.click();
      await page.keyboard.type('echo before-$((1+1))');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await screenText(page)).includes('before-2'), { what: 'the first line' });

      // The app quits as a user's Ctrl+C ends it, and is launched again on the same folders.
      process.kill(first.pid, 'SIGTERM');
      await page.getByTestId('host-lost-banner').waitFor({ timeout: 15_000 });
      second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home, SHELL: '/bin/bash', PS1: '$ ' } });
      await page.getByTestId('host-lost-banner').waitFor({ state: 'detached', timeout: 30_000 });

      // The tab's shell went with the old host: the tab says so, as when a shell exits.
      const note = page.getByTestId('terminal-ended-note');
      await note.waitFor({ timeout: 15_000 });
      expectEqual((await note.innerText()).startsWith('(ended)'), true, 'the pane says the shell ended');
      expectEqual((await page.getByTestId('terminal-ended').innerText()).trim(), '(ended)', 'the tab says so too');
      await shot(page, 'terminal-after-restart');

      // What is typed goes nowhere silently no more: a new terminal takes it.
      await page.getByTestId('terminal-reopen').click();
      await note.waitFor({ state: 'detached' });
      const fresh = page.getByTestId('terminal-screen');
      await waitFor(async () => (await fresh.count()) === 1 && (await screenText(page)).trim().length > 0, { ms: 30_000, what: 'the new prompt' });
      await fresh.click();
      await page.keyboard.type('echo after-$((2+1))');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await screenText(page)).includes('after-3'), { what: 'the new shell answered' });
      expectEqual(await page.getByTestId('terminal-ended').count(), 0, 'no ended tab left');
      await assertClean();
      await close();
    } finally {
      if (second) await second.stop();
      await first.stop();
    }
  });

  await check('the side browser opens a page and saves its download where the dialog answered', async () => {
    const socketPath = hostSocket('sb');
    const site = await startSite();
    const host = await startHost({ prepare: seedChat, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal chat' }).click();
      const panel = page.getByTestId('side-browser');
      await panel.getByTestId('side-browser-toggle').click();
      await panel.getByTestId('side-browser-address').fill(`${site.base}/page`);
      await panel.getByRole('button', { name: 'Go' }).click();
      await panel.getByTestId('side-browser-state').getByText(`Loaded ${site.base}/page`).waitFor();
      const views = await control(socketPath, { query: 'webviews' });
      expectEqual(views.length, 1, 'child views');
      expectEqual(views[0].label, 'resource-browser:main', 'the side browser label');
      expectEqual(views[0].url, `${site.base}/page`, 'the page shown');
      const box = await panel.getByTestId('side-browser-view').boundingBox();
      expectEqual(Math.round(box.width), views[0].width, 'the view follows its box');

      const target = join(host.base, 'saved', 'report.txt');
      const served = await (await fetch(`${site.base}/files/report.txt`)).text();
      await control(socketPath, { inject: 'save_dialog', path: target });
      await control(socketPath, {
        inject: 'webview_download',
        label: 'resource-browser:main',
        url: `${site.base}/files/report.txt`,
        proposal: 'report.txt',
        body: served,
      });
      const row = panel.getByTestId('side-browser-download').filter({ hasText: 'report.txt' });
      await row.getByText('saved').waitFor();
      await waitFor(() => existsSync(target), { what: 'the saved file' });
      expectEqual(readFileSync(target, 'utf8'), FILE_BYTES, 'the saved bytes');
      await row.getByRole('button', { name: 'Show in folder' }).waitFor();
      await shot(page, 'side-browser');

      // The download hook the view runs, in a real page: a blob link clicked twice is handed
      // over once, and a link behind a redirect is handed to the host by its address.
      const [hook] = await control(socketPath, { query: 'webview_init_scripts', label: 'resource-browser:main' });
      const site_page = await page.context().newPage();
      const pings = [];
      await site_page.route('http://sbdl.localhost/**', (route) => {
        pings.push(new URL(route.request().url()));
        return route.fulfill({ status: 200, body: '' });
      });
      await site_page.addInitScript(() => {
        const d = Object.getOwnPropertyDescriptor(Document.prototype, 'title');
        window.__titles = [];
        Object.defineProperty(Document.prototype, 'title', {
          configurable: true,
          get: d.get,
          set(v) {
            window.__titles.push(v);
            d.set.call(this, v);
          },
        });
      });
      await site_page.addInitScript({ content: hook });
      await site_page.goto(`${site.base}/dl-page`);
      await site_page.click('#blob');
      await site_page.click('#blob');
      await site_page.click('#redir');
      const titles = () => site_page.evaluate(() => window.__titles.filter((t) => t.startsWith('__VORREL')));
      await waitFor(async () => (await titles()).length >= 2, { what: 'two markers' });
      await new Promise((done) => setTimeout(done, 400));
      const b64 = Buffer.from('hello blob').toString('base64');
      expectEqual((await titles()).sort(), [`__VORREL_DL_URL__|via.pdf|${site.base}/redirect`, `__VORREL_SBDL__|1|${b64.length}|notes.txt`], 'the markers');
      expectEqual(await site_page.evaluate(() => window.__vorrelSbdlData['1']), b64, 'the blob kept for the host');
      const ready = pings.filter((u) => u.pathname === '/ready');
      expectEqual(ready.length, 1, 'one blob signal');
      expectEqual(ready[0].searchParams.get('label'), 'resource-browser:main', 'the signal names its side browser');
      expectEqual(pings.filter((u) => u.pathname === '/url').map((u) => u.searchParams.get('u')), [`${site.base}/redirect`], 'the handed address');
      expectEqual(new URL(site_page.url()).pathname, '/dl-page', 'the page stayed');
      await site_page.close();
      await panel.getByRole('button', { name: 'Close page' }).click();
      await waitFor(async () => (await control(socketPath, { query: 'webviews' })).length === 0, { what: 'the view closed' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
      await site.close();
    }
  });
}
