// Chat platforms against the real host, tried as a new user would: a bot without an allow list is
// refused with its reason; a "generic" bot with one secret saves, tests, starts, reloads and counts
// in the doctor; auto-approval turns on only after its warning; a Weixin bot is set up by scanning
// the fake iLink service's code; Stop stops; Delete removes; the secret shows nowhere.
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import QRCode from 'qrcode';
import { fakes, startFakeProcess } from './imfake.mjs';
import { addBot, openRemoteIm } from './remote_im_page.mjs';

const SECRET = 'desk-secret-token-4711';
const WX_TOKEN = 'wx-bot-token-0815';
const QR_LINK = 'https://weixin.example/qr/wxq1';

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('remote_im: bots are added, tested, bridged, scanned in, stopped and deleted', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-im-e2e-'));
    const ilink = await startFakeProcess([
      join(fakes, 'serve.py'),
      '--tls',
      '--ca-out',
      join(base, 'ca'),
      '--log',
      join(base, 'ilink.log'),
      '--routes-json',
      JSON.stringify([
        { path: '/ilink/bot/get_bot_qrcode', json: { qrcode: 'wxq1', qrcode_img_content: QR_LINK } },
        { path: '/ilink/bot/get_qrcode_status', times: 1, json: { status: 'wait' } },
        {
          path: '/ilink/bot/get_qrcode_status',
          json: { status: 'confirmed', bot_token: WX_TOKEN, ilink_bot_id: 'wxbot', ilink_user_id: 'wx-owner' },
        },
      ]),
    ], 'the fake iLink service');
    const host = await startHost({
      env: { VORREL_REMOTE_IM_BASE_ILINK: ilink.ready.baseUrl, VORREL_REMOTE_IM_CA_FILE: ilink.ready.ca },
    });
    try {
      const { page, assertClean } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const state = await openRemoteIm(page);
      const note = page.getByTestId('remote-im-form-note');
      const addGeneric = (name, allow) => addBot(page, { kind: 'generic', name, secrets: { token: SECRET }, allow });

      // Nobody on the allow list: saved, but the bridge refuses it and says why.
      await addGeneric('nobody', '');
      await waitFor(async () => (await state.getAttribute('data-state')) === 'error' || null, { what: 'the refused start' });
      // The class in words, its id beside it for scripts.
      await page.locator('[data-testid="remote-im-error-kind"][data-kind="config"]').filter({ hasText: 'something is missing in the setup' }).waitFor();
      const refusal = page.getByTestId('remote-im-instance-error').filter({ hasText: 'Nobody may write to this bot yet: add your sender id' });
      await refusal.waitFor();
      if (!((await refusal.getAttribute('title')) ?? '').startsWith('allow_from is empty')) throw new Error("the host's reason is not in the tooltip");
      await page.getByTestId('remote-im-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await page.getByTestId('remote-im-instance-generic-default').waitFor({ state: 'detached' });

      // One secret and the sender "me": configured, tested, listening.
      await addGeneric('desk', 'me');
      await note.filter({ hasText: 'Saved: configured' }).waitFor();
      await waitFor(async () => (await state.getAttribute('data-state')) === 'listening' || null, { what: 'listening' });
      await page.getByTestId('remote-im-test').click();
      await note.filter({ hasText: 'Test passed: credentials are stored' }).waitFor();
      await page.getByTestId('remote-im-reload').click();
      await waitFor(async () => (await state.getAttribute('data-state')) === 'listening' || null, { what: 'listening after reload' });
      await page.getByTestId('remote-im-doctor').click();
      await page.getByTestId('remote-im-doctor-report').filter({ hasText: '1 instance stored, 1 enabled with credentials' }).waitFor();

      // Auto-approval: the first click only warns; the switch follows the confirmation.
      const yolo = page.getByTestId('remote-im-yolo');
      await yolo.click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      if (await yolo.isChecked()) throw new Error('auto-approval turned on without its confirmation');
      await yolo.click();
      await dialog.getByRole('button', { name: 'Turn on' }).click();
      await waitFor(() => yolo.isChecked().then((on) => on || null), { what: 'auto-approval on' });
      await yolo.click();
      await waitFor(() => yolo.isChecked().then((on) => !on || null), { what: 'auto-approval off' });

      // Weixin by scan: the code shown is the service's link, and the token lands in the form.
      await page.getByTestId('remote-im-add').click();
      await page.getByTestId('remote-im-kind').selectOption('weixin');
      await page.getByTestId('remote-im-scan-start').click();
      const qr = page.getByTestId('remote-im-qr');
      await qr.waitFor();
      const expected = await QRCode.toString(QR_LINK, { type: 'svg', margin: 2, errorCorrectionLevel: 'M' });
      const wanted = [...expected.matchAll(/ d="([^"]+)"/g)].map((m) => m[1]);
      const drawn = await qr.locator('path').evaluateAll((paths) => paths.map((p) => p.getAttribute('d')));
      if (JSON.stringify(drawn) !== JSON.stringify(wanted)) throw new Error('the QR code does not encode the service link');
      if ((await page.getByTestId('remote-im-scan-link').getAttribute('href')) !== QR_LINK) throw new Error('wrong scan link');
      await note.filter({ hasText: 'The credentials are filled in' }).waitFor({ timeout: 20_000 });
      if ((await page.getByTestId('remote-im-secret-token').inputValue()) !== WX_TOKEN) throw new Error('the scan did not fill the token');
      if ((await page.getByTestId('remote-im-allow').inputValue()) !== 'wx-owner') throw new Error('the scan did not fill the owner');
      await page.getByTestId('remote-im-save').click();
      await note.filter({ hasText: 'Saved: configured' }).waitFor();
      await page.getByTestId('remote-im-instance-weixin-default').waitFor();
      await shot(page, 'remote-im');

      await page.getByTestId('remote-im-stop').click();
      await waitFor(async () => (await state.getAttribute('data-state')) === 'stopped' || null, { what: 'stopped' });

      await page.getByTestId('remote-im-instance-generic-default').getByRole('button').click();
      await page.getByTestId('remote-im-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await page.getByTestId('remote-im-instance-generic-default').waitFor({ state: 'detached' });

      const shown = await page.content();
      for (const secret of [SECRET, WX_TOKEN]) {
        if (shown.includes(secret)) throw new Error('a secret shows in the page');
        if (host.log().includes(secret)) throw new Error('a secret shows in the log');
        const channels = join(host.dataRoot, 'remote', 'channels.json');
        if (existsSync(channels) && readFileSync(channels, 'utf8').includes(secret)) throw new Error('a secret in channels.json');
      }
      await assertClean();
    } finally {
      await host.stop();
      ilink.stop();
    }
  });
}
