// A failed call said the same readable way in every pane: the host's answers to a few reads are
// replaced by thrown objects (one with a message, two without), and each pane shows the message
// or the object's JSON, never "[object Object]".
const FAILURES = {
  models_list_available: { answer: { code: 'CATALOG_DOWN', retryable: false }, shown: '{"code":"CATALOG_DOWN","retryable":false}' },
  remote_im_list_instances: { answer: { code: 'IM_DOWN', message: 'the bridge store is locked' }, shown: 'the bridge store is locked' },
  account_status: { answer: { code: 'ACCOUNT_DOWN', after: 3 }, shown: '{"code":"ACCOUNT_DOWN","after":3}' },
};
const PANES = [
  ['runtime/tools', 'models_list_available'],
  ['remote_im/im', 'remote_im_list_instances'],
  ['account/official', 'account_status'],
];

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('error texts: a thrown object reads as its message or its JSON in every pane', async () => {
    const host = await startHost({ settings: { onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.routeWebSocket(/.*/, (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((text) => {
          let frame = null;
          try {
            frame = JSON.parse(String(text));
          } catch {
            // not a call
          }
          const failure = frame?.type === 'req' ? FAILURES[frame.method] : undefined;
          if (failure) ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: false, error: failure.answer }));
          else server.send(text);
        });
      });
      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      for (const [where, command] of PANES) {
        await page.evaluate((hash) => (window.location.hash = hash), `#/settings/${where}`);
        const content = page.locator('.settings-content');
        const { shown } = FAILURES[command];
        await waitFor(async () => (await content.innerText()).includes(shown), { ms: 10_000, what: `${where} to show ${shown}` });
        const text = await content.innerText();
        if (text.includes('[object ')) throw new Error(`${where} shows "[object …]":\n${text}`);
        await shot(page, `error-texts-${where.replace('/', '-')}`);
      }
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
