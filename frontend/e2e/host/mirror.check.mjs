// The remote mirror as a new user tries it: started with no tunnel program it runs on the local
// link, says what to install for a public one, and offers no QR code of a link only this machine
// opens (it says so; with the local network allowed, the code encodes that link, in Japanese too); a second browser opens the link and
// sees the chats; read-only refuses a send, write access streams a chat in both; a new token
// drops the device and the old link is refused; Stop stops it, and cuts off a device that is
// still connected. The limit of devices at once takes the number typed, digit by digit; the
// panel's lost-link error goes once a restarted host answers.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import QRCode from 'qrcode';
import { drawerSettled, freePort, gone } from './harness.mjs';
import { busyTurn, chat, readySettings, seeding } from './seed.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../..');
// No cloudflared and no docker: only the agent stand-in and the system's own programs.
const PATH = `${join(repo, 'tests/standins')}:/usr/bin:/bin`;
const NO_TUNNEL_TEXT =
  'cloudflared not found on PATH and Docker CLI is unavailable — install cloudflared, or install/start Docker Desktop, or set VORREL_MIRROR_NO_TUNNEL=1';
const REPLY = (text) => `This is the vorrel stand-in. You said: ${text}`;

async function openMirrorTab(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/remote_im/mirror';
  });
  await page.getByTestId('mirror-section').waitFor();
}

/** The dark modules of a QR code as drawn: those of the link's own code when it encodes that link. */
const modules = (svg) => /stroke="#000000" d="([^"]+)"/.exec(svg)?.[1];

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('mirror: the QR code encodes only a link a phone can open, and says so in Japanese', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'ja' }, env: { PATH } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'ja-JP' });
      await openMirrorTab(page);
      await page.getByTestId('mirror-start').click();
      await waitFor(async () => (await invoke('mirror_status')).running || null, { ms: 15_000, what: 'the mirror running' });
      const note = page.getByTestId('mirror-qr-local');
      await note.getByText('このコンピューターでしか開けない', { exact: false }).waitFor({ timeout: 10_000 });
      expectEqual(await page.getByTestId('mirror-qr').count(), 0, 'no QR code of the loopback link');
      await shot(page, 'mirror-qr-local-ja');
      // served on the local network, the code encodes the link a phone there opens
      // the box follows the host's answer: clicked, not checked by the page itself
      await page.getByTestId('mirror-allow-lan').click();
      const status = await waitFor(async () => {
        const s = await invoke('mirror_status');
        return s.allowLan ? s : null;
      }, { what: 'the mirror on the local network' });
      if (status.lanUrl) {
        const qr = page.getByTestId('mirror-qr');
        await qr.waitFor({ timeout: 10_000 });
        const expected = await QRCode.toString(status.lanUrl, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' });
        expectEqual(modules(await qr.innerHTML()), modules(expected), 'the QR code encodes the local network link');
        expectEqual(status.lanUrl.includes('127.0.0.1'), false, 'a link other devices can open');
        expectEqual(await note.count(), 0, 'no note beside a code a phone can use');
        await shot(page, 'mirror-qr-lan-ja');
      } else {
        console.log('  (this machine has no local network address: the LAN code is not shown)');
      }
      await page.getByTestId('mirror-allow-lan').click();
      await waitFor(async () => !(await invoke('mirror_status')).allowLan || null, { what: 'the mirror on this machine only again' });
      await page.getByTestId('mirror-stop').click();
      await waitFor(async () => !(await invoke('mirror_status')).running || null, { what: 'the mirror stopped' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('mirror: a second browser follows the workbench through the mirror link', async () => {
    const host = await startHost({ env: { PATH } });
    let mirrorContext = null;
    try {
      const { page, context, invoke, assertClean, close } = await openPage(host);
      const first = await invoke('session_send', { text: 'hello' });
      await waitFor(async () => (await invoke('session_get_state')).state === 'ready' || null, {
        ms: 20_000,
        what: 'the first chat to finish its turn',
      });

      await openMirrorTab(page);
      await page.getByTestId('mirror-start').click();
      // Without a tunnel program the mirror runs on its local link: a note says what to install.
      await waitFor(async () => (await invoke('mirror_status')).error === NO_TUNNEL_TEXT || null, { ms: 15_000, what: 'the start without a tunnel' });
      await page.getByTestId('mirror-tunnel-note').getByText('install cloudflared, or Docker').waitFor();
      expectEqual(await page.getByTestId('mirror-phase').textContent(), 'running on the local link', 'the phase');
      expectEqual(await page.locator('[data-testid="mirror-section"] [role="alert"]').count(), 0, 'no error shown');
      const link = await page.getByTestId('mirror-link').textContent();
      if (!/^http:\/\/127\.0\.0\.1:\d+\/t\/[A-Za-z0-9_-]{43}\/$/.test(link)) throw new Error(`unexpected link ${link}`);
      // a phone cannot open this machine's own address: no QR code of it, and the page says why
      await page.getByTestId('mirror-qr-local').getByText('opens only on this computer').waitFor();
      expectEqual(await page.getByTestId('mirror-qr').count(), 0, 'no QR code of the loopback link');
      await shot(page, 'mirror-started');
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
      await page.getByTestId('mirror-copy').click();
      await page.getByTestId('mirror-copy').filter({ hasText: 'Copied' }).waitFor();
      expectEqual(await page.evaluate(() => navigator.clipboard.readText()), link, 'the copied link');

      // A second browser opens the link and sees the chats.
      mirrorContext = await browser.newContext({ viewport: { width: 420, height: 800 } });
      const phone = await mirrorContext.newPage();
      await phone.goto(link);
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"]`).waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('mirror-clients').textContent()) === '1 of 4' || null, {
        what: 'one device counted',
      });

      // Read-only: the phone offers no send and says why in words, instead of taking a message
      // the host would refuse. On a phone the sidebar is a drawer behind its button.
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"] .session-item`).click();
      await phone.getByTestId('composer-watch-only').getByText('lets this link follow the chats, but not send').waitFor({ timeout: 10_000 });
      expectEqual(await phone.getByTestId('composer-input').isDisabled(), true, 'the composer of a watch-only link');
      expectEqual(await phone.locator('.composer button[type="submit"]').isDisabled(), true, 'the send button of a watch-only link');
      await drawerSettled(phone);
      await shot(phone, 'mirror-read-only');

      // With write access the phone's chat streams the reply there and in the application.
      // The switch follows the host's answer, so it is clicked and the host's state awaited;
      // the phone, still connected, offers the composer at once.
      await page.getByTestId('mirror-write-access').click();
      await waitFor(async () => (await invoke('mirror_status')).readOnly === false || null, { what: 'write access' });
      await phone.getByTestId('composer-watch-only').waitFor({ state: 'detached', timeout: 10_000 });
      await page.evaluate(() => {
        window.__mirrorSeen = [];
        window.__VORREL_INTERNALS__.listen('session://stream', (p) => window.__mirrorSeen.push(p));
      });
      await phone.getByTestId('composer-input').fill('from the phone');
      await phone.getByTestId('composer-input').press('Enter');
      await phone.getByText(REPLY('from the phone')).first().waitFor({ timeout: 20_000 });
      await waitFor(
        async () => {
          const seen = await page.evaluate(() => window.__mirrorSeen);
          const text = seen.filter((p) => p.kind === 'assistant').map((p) => p.text).join('');
          return text.includes(REPLY('from the phone')) || null;
        },
        { ms: 20_000, what: 'the reply streamed in the application' },
      );
      await shot(phone, 'mirror-write');
      // Taken back, write access goes from the connected phone too.
      await page.getByTestId('mirror-write-access').click();
      await waitFor(async () => (await invoke('mirror_status')).readOnly === true || null, { what: 'read-only again' });
      await phone.getByTestId('composer-watch-only').waitFor({ timeout: 10_000 });
      expectEqual(await phone.getByTestId('composer-input').isDisabled(), true, 'the composer once write access is taken back');

      // A new token drops the phone; the old link is refused.
      await page.getByTestId('mirror-rotate').click();
      await waitFor(async () => ((await page.getByTestId('mirror-link').textContent()) !== link) || null, {
        what: 'a new link',
      });
      await waitFor(async () => (await invoke('mirror_status')).clients === 0 || null, { what: 'the phone dropped' });
      const old = await mirrorContext.request.get(link);
      expectEqual([old.status(), await old.text()], [401, 'Unauthorized'], 'the old link');

      await page.getByTestId('mirror-stop').click();
      await waitFor(async () => (await page.getByTestId('mirror-phase').textContent()) === 'stopped' || null, {
        what: 'the stopped phase',
      });
      await assertClean();
      await close();
    } finally {
      await mirrorContext?.close();
      await host.stop();
    }
  });

  await check('mirror: in French, a phone on a watch-only link is told in its language that it may not send, and offers no send', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-fr', 'Discussion')]),
      settings: { ...readySettings, locale: 'fr' },
      env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { locale: 'fr-FR' });
      const started = await invoke('mirror_start');
      expectEqual(started.readOnly, true, 'a new mirror only lets its links watch');
      phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'fr-FR', isMobile: true, hasTouch: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-fr"] .session-item').click();
      await phone.getByTestId('composer-watch-only').getByText('Ce lien permet seulement de suivre').waitFor({ timeout: 10_000 });
      expectEqual(await phone.getByTestId('composer-input').isDisabled(), true, 'the composer of a watch-only link');
      expectEqual(await phone.locator('.composer button[type="submit"]').isDisabled(), true, 'the send button of a watch-only link');
      await drawerSettled(phone);
      // The note fits the phone: nothing runs off the side of the screen.
      const overflow = await phone.evaluate(() => {
        const note = document.querySelector('[data-testid="composer-watch-only"]');
        return [document.documentElement.scrollWidth > window.innerWidth, (note?.getBoundingClientRect().right ?? 0) > window.innerWidth];
      });
      expectEqual(overflow, [false, false], 'the page and the note wider than the phone');
      await shot(phone, 'mirror-read-only-fr');
      expectEqual((await phone.locator('body').innerText()).includes('read-only mode'), false, 'the host\'s English words on the phone');
      expectEqual(host.transcript().some((r) => r.method === 'session/prompt'), false, 'a prompt reached the agent');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  await check('mirror: the most devices at once is the number typed, and an emptied field changes nothing', async () => {
    const host = await startHost({ env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1' } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await openMirrorTab(page);
      const field = page.getByTestId('mirror-max-clients');
      const limit = async () => (await invoke('mirror_status')).maxClients;
      await waitFor(async () => (await field.inputValue()) === '4' || null, { what: 'the limit shown' });
      // Typed as a person types, one key after the other: each key lands in the field.
      const cases = [
        { what: 'a number of two digits', keys: ['12'], field: '12', host: 12 },
        { what: 'the field emptied', keys: ['Backspace'], field: '', host: 12 },
        { what: 'one digit after emptying it', keys: ['Backspace', '6'], field: '6', host: 6 },
        { what: 'a number over the top', keys: ['40'], field: '40', host: 4, left: '16' },
      ];
      for (const c of cases) {
        await field.click();
        await page.keyboard.press('Control+a');
        for (const key of c.keys) {
          if (key === 'Backspace') await page.keyboard.press(key);
          else await page.keyboard.type(key, { delay: 80 });
        }
        await page.waitForTimeout(600);
        expectEqual(await field.inputValue(), c.field, `${c.what}: the field`);
        expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'mirror-max-clients', `${c.what}: the focus`);
        await waitFor(async () => (await limit()) === c.host || null, { what: `${c.what}: the host's limit ${c.host}` });
        if (c.left) {
          // Leaving the field takes the nearest number the host accepts, and shows it.
          await page.keyboard.press('Tab');
          await waitFor(async () => (await limit()) === Number(c.left) || null, { what: `${c.what}: the limit once left` });
          await waitFor(async () => (await field.inputValue()) === c.left || null, { what: `${c.what}: the field once left` });
        }
      }
      // An emptied field left alone shows the host's limit again, which stays.
      await field.click();
      await page.keyboard.press('Control+a');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Tab');
      await waitFor(async () => (await field.inputValue()) === '16' || null, { what: 'the limit shown again' });
      expectEqual(await limit(), 16, 'the limit after leaving an empty field');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('mirror: the panel drops the lost link\'s error once the restarted host answers', async () => {
    const first = await startHost({ env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1' } });
    let second = null;
    try {
      const { page, assertClean, close } = await openPage(first);
      // The page's sockets are refused while the host is away, so that it reads a lost link.
      let away = false;
      await page.routeWebSocket(/.*/, (ws) => (away ? ws.close() : ws.connectToServer()));
      await openMirrorTab(page);
      await waitFor(async () => (await page.getByTestId('mirror-phase').textContent()) === 'stopped' || null, { what: 'the status' });
      away = true;
      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid) || null, { ms: 20_000, what: 'the host to end' });
      // While it is away the panel says its status could not be read.
      await page.getByTestId('mirror-problem').waitFor({ timeout: 10_000 });
      second = await startHost({ env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1', VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      away = false;
      await page.getByTestId('host-lost-banner').waitFor({ state: 'detached', timeout: 30_000 });
      // The host answers again: the panel reads its status and says nothing of the lost link.
      await page.getByTestId('mirror-problem').waitFor({ state: 'detached', timeout: 10_000 });
      expectEqual(await page.getByTestId('mirror-phase').textContent(), 'stopped', 'the phase read from the host that came back');
      await assertClean();
      await close();
    } finally {
      if (second) await second.stop();
      await first.stop();
    }
  });

  await check('mirror: stopping the mirror from the app cuts a connected mirror page off', async () => {
    const host = await startHost({ env: { PATH, VORREL_MIRROR_NO_TUNNEL: '1' } });
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      const first = await invoke('session_send', { text: 'hello' });
      await waitFor(async () => (await invoke('session_get_state')).state === 'ready' || null, {
        ms: 20_000,
        what: 'the first chat to finish its turn',
      });
      await openMirrorTab(page);
      await page.getByTestId('mirror-start').click();
      await waitFor(async () => (await page.getByTestId('mirror-phase').textContent()) === 'running on this machine' || null, {
        ms: 15_000,
        what: 'the local mirror',
      });
      // With write access a send from a device that is still connected would reach the agent.
      await page.getByTestId('mirror-write-access').click();
      await waitFor(async () => (await invoke('mirror_status')).readOnly === false || null, { what: 'write access' });
      const link = await page.getByTestId('mirror-link').textContent();

      phoneContext = await browser.newContext({ viewport: { width: 420, height: 800 } });
      // Every socket the mirror page opens, and whether it opened and closed.
      await phoneContext.addInitScript(() => {
        const Native = window.WebSocket;
        window.__sockets = [];
        window.WebSocket = class extends Native {
          constructor(...args) {
            super(...args);
            const seen = { opened: false, closed: false };
            window.__sockets.push(seen);
            this.addEventListener('open', () => (seen.opened = true));
            this.addEventListener('close', () => (seen.closed = true));
          }
        };
      });
      const phone = await phoneContext.newPage();
      await phone.goto(link);
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"]`).waitFor({ timeout: 20_000 });
      // On a phone the sidebar is a drawer behind its button.
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"] .session-item`).click();
      await waitFor(async () => (await invoke('mirror_status')).clients === 1 || null, { what: 'the phone counted' });
      const sockets = () => phone.evaluate(() => window.__sockets.map((s) => ({ ...s })));
      const before = (await sockets()).length;
      expectEqual((await sockets())[before - 1].opened, true, 'the phone is connected');

      await page.getByTestId('mirror-stop').click();
      await waitFor(async () => (await page.getByTestId('mirror-phase').textContent()) === 'stopped' || null, {
        what: 'the stopped phase',
      });
      // The socket that was open is closed by the host, and no later one gets through.
      await waitFor(async () => (await sockets())[before - 1].closed || null, { ms: 10_000, what: 'the phone cut off' });
      await waitFor(async () => (await sockets()).length > before || null, { ms: 10_000, what: 'a reconnect attempt' });
      const status = await invoke('mirror_status');
      expectEqual([status.running, status.token, status.clients], [false, null, 0], 'the stopped status');

      // A send from the phone now finds no way in: its reconnects are refused, it never reaches
      // the agent.
      const tried = (await sockets()).length;
      await phone.getByTestId('composer-input').fill('after the stop');
      await phone.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await sockets()).filter((s, i) => i >= tried && s.closed).length >= 2 || null, {
        ms: 15_000,
        what: 'two more reconnects refused',
      });
      // The phone says that its link ended and what to do; the send is not left on "Sending…".
      const banner = phone.locator('[data-testid="host-lost-banner"][data-reach="ended"]');
      await banner.getByText('This link has ended.').waitFor({ timeout: 10_000 });
      await banner.getByText('Ask whoever runs the app for a new link').waitFor();
      await waitFor(async () => (await phone.locator('.composer button[type="submit"]').textContent()).includes('Sending') === false || null, {
        what: 'the send settled',
      });
      await shot(phone, 'mirror-cut-off');
      expectEqual((await sockets()).some((s, i) => i >= before && s.opened), false, 'no socket opened after the stop');
      expectEqual(JSON.stringify(host.transcript()).includes('after the stop'), false, 'the agent never got the text');
      expectEqual((await invoke('mirror_status')).clients, 0, 'no device counted');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  await check('mirror: a headless launch serves the mirror and fans out a prompt queued by a script', async () => {
    const port = await freePort();
    const token = 'headless-mirror-token-0123456789abcdefXYZ';
    const host = await startHost({
      env: {
        PATH,
        VORREL_MIRROR_HEADLESS: '1',
        VORREL_MIRROR_NO_TUNNEL: '1',
        VORREL_MIRROR_PORT: String(port),
        VORREL_MIRROR_TOKEN: token,
        // No front end on disk: the one inside the application is served.
        VORREL_MIRROR_DIST: '/nonexistent-mirror-dist',
      },
      scenario: busyTurn(4),
    });
    let phoneContext = null;
    try {
      await waitFor(() => /headless mirror host ready.*phase=Local/.test(host.log()) || null, {
        ms: 15_000,
        what: 'the headless mirror in the log',
      });
      const base = `http://127.0.0.1:${port}/t/${token}/`;
      const health = await fetch(`${base}api/health`);
      expectEqual([health.status, await health.text()], [200, '{"ok":true}'], 'the health answer');
      const index = await (await fetch(base)).text();
      expectEqual(index.includes(`window.__MIRROR__={token:"${token}",protocol:1}`), true, 'the embedded page carries the token');
      const script = /src="(\/t\/[^"]+\.js)"/.exec(index)?.[1];
      if (!script) throw new Error(`no script in the embedded page:\n${index.slice(0, 400)}`);
      const asset = await fetch(`http://127.0.0.1:${port}${script}`);
      expectEqual([asset.status, asset.headers.get('cache-control')], [200, 'public, max-age=31536000, immutable'], 'an embedded asset');

      // A mirror client's socket, opened from a page of the mirror's own origin.
      phoneContext = await browser.newContext();
      const phone = await phoneContext.newPage();
      await phone.goto(`${base}api/health`);
      await phone.evaluate((url) => {
        window.__frames = [];
        const ws = new WebSocket(url);
        ws.onmessage = (m) => window.__frames.push(JSON.parse(m.data));
      }, `ws://127.0.0.1:${port}/t/${token}/ws`);
      await waitFor(async () => (await phone.evaluate(() => window.__frames.length)) > 0 || null, { what: 'the hello' });
      // The phone is answered before any window of the host has called a command.
      await phone.evaluate((url) => {
        window.__answers = [];
        const ws = new WebSocket(url);
        ws.onmessage = (m) => {
          const frame = JSON.parse(m.data);
          if (frame.id === 'list-1') window.__answers.push(frame);
        };
        ws.onopen = () => ws.send(JSON.stringify({ id: 'list-1', type: 'req', method: 'sessions.list', params: {} }));
      }, `ws://127.0.0.1:${port}/t/${token}/ws`);
      const listed = await waitFor(async () => (await phone.evaluate(() => window.__answers))[0] ?? null, { what: 'the sessions list answer' });
      expectEqual([listed.ok, listed.code ?? null], [true, null], `the phone's first call (${listed.error ?? 'no error'})`);

      const { page, invoke, close } = await openPage(host);
      await page.evaluate(() => {
        window.__queued = [];
        window.__VORREL_INTERNALS__.listen('session://send_queue', (p) => window.__queued.push(p));
      });
      const { sessionId } = await invoke('session_send', { text: 'first' });
      const file = join(host.dataRoot, 'session-api.json');
      await waitFor(() => existsSync(file), { what: 'session-api.json' });
      const api = JSON.parse(readFileSync(file, 'utf8'));
      await waitFor(async () => (await invoke('session_get_state')).state === 'streaming' || null, { ms: 20_000, what: 'a busy chat' });
      const posted = await fetch(`${api.url}/v1/sessions/${encodeURIComponent(sessionId)}/turns`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${api.token}` },
        body: JSON.stringify({ prompt: 'later' }),
      });
      expectEqual(posted.status, 202, 'the prompt is queued');
      const atPhone = await waitFor(
        async () => (await phone.evaluate(() => window.__frames)).find((f) => f.name === 'session://send_queue') ?? null,
        { ms: 10_000, what: 'the queued prompt at the mirror client' },
      );
      const atWindow = await waitFor(async () => (await page.evaluate(() => window.__queued))[0] ?? null, { what: 'the window' });
      expectEqual(atPhone.payload, atWindow, 'the mirror client gets the window\'s payload');
      expectEqual([atPhone.payload.prompt, atPhone.payload.source], ['later', 'external'], 'the queued item');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
