// A browser keeps cookies per host, not per port: every app on 127.0.0.1 adds its own to each
// request this host gets. With some tens of KiB of them the workbench still loads and its bridge
// answers, and so does the mirror on a phone.


// 64 cookies of about 400 bytes for 127.0.0.1: some 26 KiB in each request's Cookie field.
const otherAppsCookies = Array.from({ length: 64 }, (_, i) => ({
  name: `other_app_${i}_session`,
  value: `${i}`.padEnd(400, 'c'),
  domain: '127.0.0.1',
  path: '/',
}));

export default async function ({ check, startHost, openPage, expectEqual, waitFor, browser, shot }) {
  await check('a browser carrying many cookies of other local apps loads the workbench, and a phone in French the mirror', async () => {
    const host = await startHost({ env: { VORREL_MIRROR_NO_TUNNEL: '1' } });
    let phoneContext = null;
    try {
      const { page, context, invoke, assertClean, close } = await openPage(host);
      await context.addCookies(otherAppsCookies);
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await page.getByTestId('composer-input').waitFor();
      const sent = await page.evaluate(() => document.cookie.length);
      expectEqual(sent > 24 * 1024, true, `the page's cookies (${sent} bytes)`);
      expectEqual(typeof (await invoke('settings_get')), 'object', 'settings_get answer');
      await shot(page, 'many-cookies');

      const started = await invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, locale: 'fr-FR', isMobile: true, hasTouch: true });
      await phoneContext.addCookies(otherAppsCookies);
      const phone = await phoneContext.newPage();
      const answer = await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      expectEqual(answer.status(), 200, 'the mirror page');
      await phone.getByTestId('drawer-toggle').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await invoke('mirror_status')).clients === 1 || null, { ms: 20_000, what: 'the phone connected' });
      await shot(phone, 'many-cookies-mirror-phone');
      await invoke('mirror_stop');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
