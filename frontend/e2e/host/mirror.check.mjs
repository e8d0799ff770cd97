// The remote mirror as a new user tries it: started with no tunnel program it reports the tunnel
// error and keeps the local link, whose QR code encodes it; a second browser opens the link and
// sees the chats; read-only refuses a send, write access streams a chat in both; a new token
// drops the device and the old link is refused; Stop stops it.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import QRCode from 'qrcode';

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

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('mirror: a second browser follows the workbench through the mirror link', async () => {
    const host = await startHost({ env: { PATH } });
    let mirrorContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const first = await invoke('session_send', { text: 'hello' });
      await waitFor(async () => (await invoke('session_get_state')).state === 'ready' || null, {
        ms: 20_000,
        what: 'the first chat to finish its turn',
      });

      await openMirrorTab(page);
      await page.getByTestId('mirror-start').click();
      await waitFor(async () => (await page.getByTestId('mirror-error').textContent()) === NO_TUNNEL_TEXT || null, {
        ms: 15_000,
        what: 'the tunnel error',
      });
      expectEqual(await page.getByTestId('mirror-phase').textContent(), 'error — the local link still works', 'the phase');
      const link = await page.getByTestId('mirror-link').textContent();
      if (!/^http:\/\/127\.0\.0\.1:\d+\/t\/[A-Za-z0-9_-]{43}\/$/.test(link)) throw new Error(`unexpected link ${link}`);
      await page.getByTestId('mirror-qr').waitFor();
      const svg = await page.getByTestId('mirror-qr').innerHTML();
      const expectedSvg = await QRCode.toString(link, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' });
      // The dark modules as drawn on the page are those of the link's own code.
      const modules = (text) => /stroke="#000000" d="([^"]+)"/.exec(text)?.[1];
      expectEqual(modules(svg), modules(expectedSvg), 'the QR code encodes the link');
      await shot(page, 'mirror-started');

      // A second browser opens the link and sees the chats.
      mirrorContext = await browser.newContext({ viewport: { width: 420, height: 800 } });
      const phone = await mirrorContext.newPage();
      await phone.goto(link);
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"]`).waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('mirror-clients').textContent()) === '1 of 4' || null, {
        what: 'one device counted',
      });

      // Read-only: a send from the phone is refused with the host's words.
      await phone.locator(`.session-row[data-session-id="${first.sessionId}"] .session-item`).click();
      await phone.getByTestId('composer-input').fill('from the phone');
      await phone.getByTestId('composer-input').press('Enter');
      await phone.locator('.deck-cause', { hasText: 'unsupported method: mirror is in read-only mode' }).first().waitFor({ state: 'attached', timeout: 10_000 });
      await shot(phone, 'mirror-read-only');

      // With write access the phone's chat streams the reply there and in the application.
      await page.getByTestId('mirror-write-access').check();
      await waitFor(async () => (await invoke('mirror_status')).readOnly === false || null, { what: 'write access' });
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
}
