// A chat bot whose platform cannot be reached, tried as a user would: its row in the bridge's
// channel list says it is not connected and why (not "connecting…" for ever), and the State line
// says the bridge is not connected rather than that it listens.
import { closedPort } from './harness.mjs';

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('remote_im_links: a bot whose platform refuses shows not connected, and so does the bridge', async () => {
    const port = await closedPort();
    const host = await startHost({ env: { VORREL_REMOTE_IM_BASE_DINGTALK: `https://127.0.0.1:${port}` } });
    try {
      const { page, assertClean } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/im';
      });
      await page.getByTestId('remote-im-section').waitFor();
      const state = page.getByTestId('remote-im-state');
      await state.waitFor();

      await page.getByTestId('remote-im-add').click();
      await page.getByTestId('remote-im-form').waitFor();
      await page.getByTestId('remote-im-kind').selectOption('dingtalk');
      await page.getByTestId('remote-im-secret-client_id').fill('ding-client');
      await page.getByTestId('remote-im-secret-client_secret').fill('ding-secret-0815');
      await page.getByTestId('remote-im-allow').fill('u1');
      await page.getByTestId('remote-im-save').click();
      await page.getByTestId('remote-im-form-note').filter({ hasText: 'Saved: configured' }).waitFor();

      const link = page.getByTestId('remote-im-link');
      await waitFor(async () => (await link.first().getAttribute('data-link')) === 'failed' || null, {
        what: 'the channel reported not connected',
        timeout: 30_000,
      });
      const said = await link.first().textContent();
      if (!/not connected — dingtalk stream: /.test(said ?? '')) throw new Error(`channel row: ${said}`);
      if ((said ?? '').includes('ding-secret-0815')) throw new Error('the secret shows in the row');
      await waitFor(async () => (await state.getAttribute('data-state')) === 'disconnected' || null, {
        what: 'the bridge state not connected',
      });
      const words = await state.textContent();
      if (words !== 'not connected: no channel reaches its platform') throw new Error(`state line: ${words}`);
      await state.scrollIntoViewIfNeeded();
      await shot(page, 'remote-im-links');
      await assertClean();
    } finally {
      await host.stop();
    }
  });
}
