// The host restarting under an open tab: what the chat gained before the tab got back in (sent
// from another tab of the restarted host) shows in the open chat, without a reload.
export default async function ({ check, startHost, openPage, waitFor }) {
  const gone = (pid) => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  };

  await check('reconnect: the open chat is read again after the host restarts', async () => {
    const first = await startHost();
    let second = null;
    try {
      const { page, assertClean, close } = await openPage(first);
      // The tab's new sockets are refused until the other tab is done: it comes back in after.
      let away = false;
      await page.routeWebSocket(/.*/, (ws) => (away ? ws.close() : ws.connectToServer()));
      const say = async (p, text) => {
        await p.getByTestId('composer-input').fill(text);
        await p.getByTestId('composer-input').press('Enter');
      };
      const shows = (p, text) => async () => (await p.getByTestId('chat').innerText()).includes(text);
      await page.getByTestId('composer-input').waitFor();
      await say(page, 'before the restart');
      await waitFor(shows(page, 'You said: before the restart'), { ms: 20_000, what: 'the first reply' });
      const selected = page.getByTestId('sidebar').locator('li.session-row:has(> button[aria-current="true"])');
      const chatId = await selected.getAttribute('data-session-id');

      // The host ends (its folders kept) and is launched again.
      away = true;
      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the host to end' });
      second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });

      // Another tab of the new launch adds to the same chat.
      const { page: other, close: closeOther } = await openPage(second);
      await other.locator(`li.session-row[data-session-id="${chatId}"] > button`).first().click();
      await waitFor(shows(other, 'You said: before the restart'), { ms: 20_000, what: 'the chat in the other tab' });
      await say(other, 'while the first tab was away');
      await waitFor(shows(other, 'You said: while the first tab was away'), { ms: 20_000, what: 'the reply in the other tab' });
      await closeOther();

      await page.getByTestId('host-lost-banner').waitFor();
      away = false;
      await page.getByTestId('host-lost-banner').waitFor({ state: 'detached', timeout: 30_000 });
      await waitFor(shows(page, 'You said: while the first tab was away'), {
        ms: 20_000,
        what: 'what the chat gained meanwhile, in the tab that was away',
      });
      await assertClean();
      await close();
    } finally {
      if (second) await second.stop();
      await first.stop();
    }
  });
}
