// The host restarting under an open tab: the restarted host serves where the tab left it, the tab
// comes back in, sends what was typed meanwhile and shows the open chat again; where the tab's
// address is now held by something else, the banner says how to reopen the app.
import { createServer } from 'node:http';
import { endKeeping } from './harness.mjs';

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  async function sendFromComposer(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
  }

  // The same app launched again: same data root and home.
  const relaunch = (first) => startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });

  const portOf = (url) => new URL(url).port;

  await check('reconnect: after a restart the tab comes back, sends the kept message once and shows its chat', async () => {
    const first = await startHost();
    let second = null;
    try {
      const { page, assertClean, close, context } = await openPage(first, { viewport: { width: 1440, height: 900 } });
      await page.getByTestId('composer-input').waitFor();
      await sendFromComposer(page, 'before the restart');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: before the restart'), {
        ms: 20_000,
        what: 'the first reply',
      });
      // the chat the sidebar marks as open; its title may change meanwhile (the host titles it)
      const selected = (p) => p.getByTestId('sidebar').locator('li.session-row:has(> button[aria-current="true"])');
      await selected(page).waitFor();
      const chatId = await selected(page).getAttribute('data-session-id');

      await endKeeping(first);
      const banner = page.getByTestId('host-lost-banner');
      await banner.waitFor({ timeout: 15_000 });
      expectEqual((await banner.innerText()).startsWith('Connection to the app lost — reconnecting…'), true, 'the banner');
      await sendFromComposer(page, 'typed while it was down');
      await page.getByTestId('unsent-message').waitFor();

      second = await relaunch(first);
      expectEqual(portOf(second.url), portOf(first.url), 'the restarted host serves where the tab is');
      await banner.waitFor({ state: 'detached', timeout: 30_000 });
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: typed while it was down'), {
        ms: 30_000,
        what: 'the kept message answered by the restarted host',
      });
      expectEqual(await page.getByTestId('unsent-message').count(), 0, 'nothing left unsent');
      const prompts = second
        .transcript()
        .filter((e) => JSON.stringify(e).includes('typed while it was down') && JSON.stringify(e).includes('session/prompt'));
      expectEqual(prompts.length, 1, 'the kept message reached the agent once');
      const header = page.getByTestId('chat-header');
      expectEqual(await selected(page).getAttribute('data-session-id'), chatId, 'the open chat stays selected');
      expectEqual(await header.locator('h2').innerText(), await selected(page).locator('.session-title').innerText(), 'its header');
      await header.locator('.state').waitFor();
      await shot(page, 'reconnect-after-restart');

      // The new launch's link opens the app as before, on the same chat.
      const fresh = await context.newPage();
      await fresh.goto(second.url);
      await fresh.getByTestId('chat-header').waitFor({ timeout: 15_000 });
      await selected(fresh).waitFor();
      expectEqual(await selected(fresh).getAttribute('data-session-id'), chatId, 'the new link reopens the chat');
      await waitFor(async () => (await fresh.getByTestId('chat').innerText()).includes('You said: typed while it was down'), {
        what: 'the transcript under the new link',
      });
      await fresh.close();
      await assertClean();
      await close();
    } finally {
      if (second) await second.stop();
      await first.stop();
    }
  });

  await check('reconnect: when the tab\'s address answers for someone else, the banner says the app was restarted and how to reopen it', async () => {
    const first = await startHost();
    let second = null;
    let squatter = null;
    try {
      const { page, assertClean, close } = await openPage(first, { viewport: { width: 1440, height: 900 } });
      await page.getByTestId('composer-input').waitFor();
      await endKeeping(first);
      const banner = page.getByTestId('host-lost-banner');
      await banner.waitFor({ timeout: 15_000 });
      await sendFromComposer(page, 'kept in this tab');
      await page.getByTestId('unsent-message').waitFor();
      // another program takes the port; the app, launched again, serves elsewhere
      squatter = createServer((req, res) => {
        res.writeHead(401, { 'Content-Type': 'text/plain' });
        res.end('who are you');
      });
      await new Promise((done, fail) => squatter.once('error', fail).listen(Number(portOf(first.url)), '127.0.0.1', done));
      second = await relaunch(first);
      expectEqual(portOf(second.url) !== portOf(first.url), true, 'the port was taken');
      await banner.getByText('The app was restarted and no longer knows this tab.').waitFor({ timeout: 30_000 });
      await banner.getByText('open the link it printed when it started', { exact: false }).waitFor();
      expectEqual(await page.getByTestId('unsent-message').count(), 1, 'the message is still shown, to be copied');
      await shot(page, 'reconnect-elsewhere-1440');
      for (const [width, height] of [
        [800, 700],
        [420, 800],
      ]) {
        await page.setViewportSize({ width, height });
        const box = await banner.boundingBox();
        expectEqual(box !== null && box.x >= 0 && box.x + box.width <= width + 1, true, `the banner fits ${width}px: ${JSON.stringify(box)}`);
        await shot(page, `reconnect-elsewhere-${width}`);
      }
      await assertClean();
      await close();
    } finally {
      if (squatter) await new Promise((done) => squatter.close(done));
      if (second) await second.stop();
      await first.stop();
    }
  });
}
