// Settings → Account → Providers against the real host and a local fake provider: add one,
// test it, make it the route, remove it again.
import { createServer } from 'node:http';

function fakeProvider() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null, body });
      res.setHeader('content-type', 'application/json');
      if (req.method === 'POST' && req.url === '/v1/chat/completions') {
        res.end(JSON.stringify({ id: 'c1', choices: [] }));
      } else if (req.method === 'GET' && req.url === '/v1/models') {
        res.end(JSON.stringify({ data: [{ id: 'fake-model' }] }));
      } else {
        res.statusCode = 404;
        res.end('{}');
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ base: `http://127.0.0.1:${port}`, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('a provider is added, tested, activated and removed from its settings page', async () => {
    const provider = await fakeProvider();
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/providers';
      });
      await page.getByTestId('providers-section').waitFor();
      await page.getByTestId('providers-add').click();
      await page.getByTestId('provider-form-id').fill('Fake One');
      await page.getByTestId('provider-form-baseUrl').fill(provider.base);
      await page.getByTestId('provider-form-apiKey').fill('sk-e2e');
      await page.getByTestId('provider-form-model').fill('fake-model');
      await page.getByTestId('provider-form-save').click();
      await page.getByTestId('provider-fake-one').waitFor();

      await page.getByTestId('provider-test-fake-one').click();
      await page.getByTestId('provider-note-fake-one').filter({ hasText: 'OK' }).waitFor();
      const tested = provider.requests.find((r) => r.url === '/v1/chat/completions');
      expectEqual(tested?.authorization, 'Bearer sk-e2e', 'the stored key reaches its own endpoint');

      await page.getByTestId('provider-activate-fake-one').click();
      await page.getByTestId('providers-route').filter({ hasText: 'fake-one' }).waitFor();
      let view = await invoke('providers_list');
      expectEqual(view.activeProviderId, 'fake-one', 'the route after activation');
      await shot(page, 'providers-active');

      page.once('dialog', (dialog) => void dialog.accept());
      await page.getByTestId('provider-remove-fake-one').click();
      await page.getByTestId('provider-fake-one').waitFor({ state: 'detached' });
      view = await invoke('providers_list');
      expectEqual(view.activeSource, 'official', 'the route falls back after removal');
      expectEqual(view.providers.length, 0, 'no provider left');
      expectEqual(JSON.stringify(view).includes('sk-e2e'), false, 'the key never reaches the page');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      await provider.close();
    }
  });
}
