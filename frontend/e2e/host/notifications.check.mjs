// Desktop notifications with the real notification daemon on a private session bus, and
// without one: Settings › General › App says which, and its test notification reaches the
// daemon's screen.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startNotificationDaemon, startSessionBus } from './peers.mjs';

const settingsPage = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

// The peers (a bus, and the daemon when asked for), the host on that bus, then `body`; all
// stopped afterwards, also when something failed.
async function withPeers(startHost, withDaemon, body) {
  const dir = mkdtempSync(join(tmpdir(), 'vorrel-peers-'));
  const stops = [];
  try {
    const bus = await startSessionBus(dir);
    stops.unshift(bus.stop);
    const daemon = withDaemon ? await startNotificationDaemon(bus, join(dir, 'notifications')) : null;
    if (daemon) stops.unshift(daemon.stop);
    const host = await startHost({ env: bus.env });
    stops.unshift(host.stop);
    await body({ host, daemon });
  } finally {
    for (const stop of stops) await stop();
    if (!process.env.VORREL_E2E_KEEP) rmSync(dir, { recursive: true, force: true });
  }
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('notifications: with the daemon Settings › General › App says available and the test notification is shown', async () => {
    await withPeers(startHost, true, async ({ host, daemon }) => {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await settingsPage(page, '#/settings/general/app');
      await page.getByTestId('app-notify-available').getByText('Desktop notifications: available').waitFor();
      await page.getByTestId('notify-test').click();
      await page.getByTestId('notify-test-result').getByText('Sent (freedesktop).').waitFor();
      await waitFor(async () => daemon.windows().length > 0, { what: "the daemon's notification window" });
      await assertClean();
      await close();
    });
  });

  await check('notifications: on a bus without the daemon Settings › General › App says not available', async () => {
    await withPeers(startHost, false, async ({ host }) => {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await settingsPage(page, '#/settings/general/app');
      await page.getByTestId('app-notify-available').getByText('Desktop notifications: not available').waitFor();
      await page.getByTestId('notify-test').click();
      const error = page.getByTestId('notify-test-error');
      await error.waitFor();
      expectEqual((await error.innerText()).includes('no desktop notification service on the session bus'), true, 'the reason shown');
      await assertClean();
      await close();
    });
  });
}
