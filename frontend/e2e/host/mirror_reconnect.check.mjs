// A phone on the mirror link across breaks of its connection, at phone width: after a short drop
// (the host drops a client that lags behind) it reads again what it shows, so nothing said or
// renamed meanwhile is missing.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chat, readySettings, seeding } from './seed.mjs';

// The mirror serves the page this tree built.
const DIST = join(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const PHONE = { width: 390, height: 844 };

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('mirror reconnect: after a short drop the phone reads the chat and the list again', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-a', 'Chat A'), chat('s-b', 'Chat B')]),
      settings: { ...readySettings },
      env: { VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST },
    });
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Chat A' }).click();
      await page.getByTestId('composer-input').fill('first words');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('chat').getByText('You said: first words').waitFor({ timeout: 20_000 });
      const started = await invoke('mirror_start');
      const link = `http://127.0.0.1:${started.localPort}/t/${started.token}/`;
      phoneContext = await browser.newContext({ viewport: PHONE });
      const phone = await phoneContext.newPage();
      // The phone's sockets pass through here: the check cuts the open one and refuses the
      // attempts that follow until the desktop is done, as the host does to a client that fell
      // behind and as a short network gap does.
      let refuse = 0;
      let current = null;
      await phone.routeWebSocket(/\/ws$/, (ws) => {
        if (refuse > 0) {
          refuse -= 1;
          ws.close();
          return;
        }
        current = ws;
        ws.connectToServer();
      });
      await phone.goto(link);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-a"] .session-item').click();
      await phone.getByTestId('chat').getByText('You said: first words').first().waitFor({ timeout: 20_000 });

      refuse = Infinity;
      const dropped = current;
      await dropped.close();
      // What happens while the phone is away reaches it by no event.
      await page.getByTestId('composer-input').fill('while the phone was away');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('chat').getByText('You said: while the phone was away').waitFor({ timeout: 20_000 });
      await invoke('session_rename', { id: 's-b', title: 'Renamed while away' });
      refuse = 0;
      await waitFor(() => current !== dropped || null, { ms: 10_000, what: 'the phone connected again' });

      const said = phone.getByTestId('chat').getByText('You said: while the phone was away');
      await waitFor(async () => (await said.count()) > 0 || null, { ms: 10_000, what: 'the turn added while away on the phone' });
      await shot(phone, 'mirror-reconnect-reread');
      await phone.getByTestId('drawer-toggle').click();
      await phone
        .locator('.session-row[data-session-id="s-b"]')
        .getByText('Renamed while away')
        .waitFor({ timeout: 10_000 });
      // read again, not added twice
      const chatText = await phone.getByTestId('chat').innerText();
      expectEqual(
        [chatText.split('You said: first words').length - 1, chatText.split('You said: while the phone was away').length - 1],
        [1, 1],
        'each turn once on the phone',
      );
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
