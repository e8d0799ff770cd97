// A phone on the mirror link across breaks of its connection, at phone width: after a short drop
// (the host drops a client that lags behind) it reads again what it shows, so nothing said or
// renamed meanwhile is missing; while the host restarts it says that it is reconnecting, not that
// its link ended, and comes back by itself; once it is plain that the app came back without its
// mirror (it starts stopped), the phone says so and how to share again; a link the mirror refuses
// (a new link was made) ends.
import { freePort, gone } from './harness.mjs';
import { chat, readySettings, seeding } from './seed.mjs';

const PHONE = { width: 390, height: 844 };

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('mirror reconnect: after a short drop the phone reads the chat and the list again', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-a', 'Chat A'), chat('s-b', 'Chat B')]),
      settings: { ...readySettings },
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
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

  await check('mirror reconnect: in French, a restarting host is reconnecting, not an ended link', async () => {
    const port = await freePort();
    const token = 'restart-mirror-token-0123456789abcdefXYZ';
    const env = {
      VORREL_MIRROR_HEADLESS: '1',
      VORREL_MIRROR_NO_TUNNEL: '1',
      VORREL_MIRROR_PORT: String(port),
      VORREL_MIRROR_TOKEN: token,
    };
    const settings = { ...readySettings, locale: 'fr' };
    const first = await startHost({ prepare: seeding([chat('s-a', 'Discussion A')]), settings, env });
    let second = null;
    let phoneContext = null;
    try {
      await waitFor(() => /headless mirror host ready/.test(first.log()) || null, { ms: 15_000, what: 'the first mirror' });
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'fr-FR' });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${port}/t/${token}/`);
      await waitFor(async () => (await phone.evaluate(() => document.documentElement.lang)) === 'fr' || null, { what: 'the phone in French' });
      await phone.locator('.session-row[data-session-id="s-a"]').waitFor({ timeout: 20_000 });

      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the first host to end' });
      const banner = phone.getByTestId('host-lost-banner');
      await banner.getByText('Connexion à l’application perdue — reconnexion…').waitFor({ timeout: 10_000 });
      // long enough for several refused attempts and the questions that follow them
      await phone.waitForTimeout(6000);
      await shot(phone, 'mirror-reconnect-host-down-fr');
      expectEqual(await banner.getAttribute('data-reach'), 'silent', 'the phone waits for the host');
      expectEqual(await phone.getByText('Ce lien a pris fin.').count(), 0, 'no ended link while the host is away');

      second = await startHost({ env: { ...env, VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      // the second host writes its log where the first did
      const readies = () => first.log().split('headless mirror host ready').length - 1;
      await waitFor(() => readies() >= 2 || null, { ms: 15_000, what: 'the second mirror' });
      await banner.waitFor({ state: 'detached', timeout: 15_000 });
      await shot(phone, 'mirror-reconnect-host-back-fr');
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-a"]').getByText('Discussion A').waitFor({ timeout: 10_000 });
    } finally {
      await phoneContext?.close();
      if (second) await second.stop();
      await first.stop();
    }
  });

  await check('mirror reconnect: in French, an app restarted without its mirror has stopped sharing, and the phone says how to share again', async () => {
    const env = { VORREL_MIRROR_NO_TUNNEL: '1' };
    const first = await startHost({ prepare: seeding([chat('s-a', 'Discussion A')]), settings: { ...readySettings, locale: 'fr' }, env });
    let second = null;
    let phoneContext = null;
    try {
      const desk = await openPage(first);
      const started = await desk.invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'fr-FR' });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.locator('.session-row[data-session-id="s-a"]').waitFor({ timeout: 20_000 });
      await desk.close();

      // The app restarts; its mirror starts stopped, so nothing answers at the phone's address.
      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the first host to end' });
      second = await startHost({ env: { ...env, VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      const banner = phone.locator('[data-testid="host-lost-banner"][data-sharing="stopped"]');
      await banner.getByText('L’application sur l’ordinateur ne partage plus cette page').waitFor({ timeout: 45_000 });
      const hint = await banner.locator('.host-lost-hint').innerText();
      if (!hint.includes('Paramètres › À distance › Miroir distant') || !hint.includes('nouveau lien')) throw new Error(`the phone does not say how to share again: ${hint}`);
      await shot(phone, 'mirror-reconnect-sharing-stopped-fr');

      // Shared again as the phone says, the new link works there.
      const again = await openPage(second);
      const restarted = await again.invoke('mirror_start');
      await phone.goto(`http://127.0.0.1:${restarted.localPort}/t/${restarted.token}/`);
      await phone.locator('.session-row[data-session-id="s-a"]').waitFor({ timeout: 20_000 });
      expectEqual(await phone.getByTestId('host-lost-banner').count(), 0, 'no lost link on the new one');
      await again.close();
    } finally {
      await phoneContext?.close();
      if (second) await second.stop();
      await first.stop();
    }
  });

  await check('mirror reconnect: a link the mirror refuses, once a new one is made, has ended', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-a', 'Chat A')]),
      settings: { ...readySettings },
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host);
      const started = await invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: PHONE });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.locator('.session-row[data-session-id="s-a"]').waitFor({ timeout: 20_000 });
      await invoke('mirror_rotate_token');
      const banner = phone.locator('[data-testid="host-lost-banner"][data-reach="ended"]');
      await banner.getByText('This link has ended.').waitFor({ timeout: 15_000 });
      await banner.getByText('Ask whoever runs the app for a new link').waitFor();
      await shot(phone, 'mirror-reconnect-renewed');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
