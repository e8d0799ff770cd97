// A chat bridge whose channel cannot connect says so beside the channel, in words, instead of
// listing it as connected; once stopped it stays stopped when the host starts again from the same
// data root. The Matrix homeserver sits on a closed loopback port.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const MX_TOKEN = 'syt_closed_port_token_0077';

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('remote_im: a failing channel shows its failure and a stopped bridge stays stopped', async () => {
    const dataRoot = mkdtempSync(join(tmpdir(), 'vorrel-im-stop-'));
    const logText = () => {
      const file = join(dataRoot, 'logs', `app.log.${new Date().toISOString().slice(0, 10)}`);
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    };
    const openBridge = async (host) => {
      const opened = await openPage(host);
      await opened.page.getByTestId('composer-input').waitFor();
      await opened.page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/im';
      });
      await opened.page.getByTestId('remote-im-section').waitFor();
      await opened.page.getByTestId('remote-im-state').waitFor();
      return opened;
    };
    try {
      const first = await startHost({ env: { VORREL_APP_HOME: dataRoot } });
      try {
        const { page, assertClean } = await openBridge(first);
        const state = page.getByTestId('remote-im-state');
        await page.getByTestId('remote-im-add').click();
        await page.getByTestId('remote-im-form').waitFor();
        await page.getByTestId('remote-im-kind').selectOption('matrix');
        await page.getByTestId('remote-im-secret-homeserver').fill('http://127.0.0.1:9');
        await page.getByTestId('remote-im-secret-access_token').fill(MX_TOKEN);
        await page.getByTestId('remote-im-allow').fill('@me:localhost');
        await page.getByTestId('remote-im-save').click();
        await page.getByTestId('remote-im-form-note').filter({ hasText: 'Saved: configured' }).waitFor();
        await waitFor(async () => (await state.getAttribute('data-state')) === 'listening' || null, { what: 'the bridge listening' });

        const link = page.getByTestId('remote-im-link').first();
        await waitFor(async () => (await link.getAttribute('data-link')) === 'failed' || null, {
          what: 'the channel shown as failing',
          ms: 30_000,
        });
        const shown = await link.textContent();
        if (!/not connected — matrix sync: .*onnect/.test(shown ?? '')) throw new Error(`the failure is not told in words: ${shown}`);
        if ((shown ?? '').includes(MX_TOKEN)) throw new Error('the access token is shown');
        await shot(page, 'remote-im-link-failed');

        await page.getByTestId('remote-im-stop').click();
        await waitFor(async () => (await state.getAttribute('data-state')) === 'stopped' || null, { what: 'stopped' });
        await assertClean();
      } finally {
        await first.stop();
      }

      const second = await startHost({ env: { VORREL_APP_HOME: dataRoot } });
      try {
        await waitFor(() => logText().split('remote_im: deferred autostart finished').length > 2 || null, {
          what: 'the second launch past its autostart rule',
          ms: 30_000,
        });
        const { page, assertClean } = await openBridge(second);
        const state = page.getByTestId('remote-im-state');
        await waitFor(async () => (await state.getAttribute('data-state')) === 'stopped' || null, { what: 'still stopped' });
        if (await page.getByTestId('remote-im-link').count()) throw new Error('a stopped bridge lists channels');
        await assertClean();
      } finally {
        await second.stop();
      }
    } finally {
      if (!process.env.VORREL_E2E_KEEP) rmSync(dataRoot, { recursive: true, force: true });
    }
  });
}
