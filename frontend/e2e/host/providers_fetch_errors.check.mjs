// Settings → Account → Providers: "Fetch models" of a provider whose endpoint refuses the key, or
// cannot be reached, says what went wrong the way "Test" does (the class, the status, a short
// reason), never the answer's body as it came.
import { createServer } from 'node:http';
import { closedPort } from './harness.mjs';

// A refusal longer than the part of it the host passes on, its message near the start; the key
// it echoes, masked, is one long word.
const MASKED_KEY = `sk-proj-${'*'.repeat(100)}e2e1`;
const JSON_REFUSAL = JSON.stringify(
  {
    error: {
      message: `Incorrect API key provided: ${MASKED_KEY}. You can find your API key in your account.`,
      type: 'invalid_request_error',
      param: null,
      code: 'invalid_api_key',
      help: 'https://provider.example/docs/authentication#keys-and-organisations',
    },
  },
  null,
  4,
);
const HTML_REFUSAL = `<!DOCTYPE html>
<html>
<head><title>401 Authorization Required</title><meta name="viewport" content="width=device-width"></head>
<body>
<center><h1>401 Authorization Required</h1></center>
<hr><center>gateway</center>
<p>${'The key that came with this request is not one this gateway knows. '.repeat(6)}</p>
</body>
</html>
`;

function refusingProvider() {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.statusCode = 401;
      if (req.url.startsWith('/html/')) {
        res.setHeader('content-type', 'text/html');
        res.end(HTML_REFUSAL);
      } else {
        res.setHeader('content-type', 'application/json');
        res.end(JSON_REFUSAL);
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('Fetch models words a refused key and an unreachable endpoint as Test does', async () => {
    const provider = await refusingProvider();
    const down = `http://127.0.0.1:${await closedPort()}/v1`;
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const add = (id, baseUrl) => invoke('providers_upsert', { id, model: 'm1', baseUrl, apiKey: 'sk-e2e', apiBackend: 'chat_completions' });
      await add('json-gate', `${provider.base}/json/v1`);
      await add('html-gate', `${provider.base}/html/v1`);
      await add('gone', down);
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/providers';
      });
      await page.getByTestId('providers-section').waitFor();

      // The row's note after a click on one of its buttons, once the check has answered.
      const rowNote = async (id, button) => {
        const note = page.getByTestId(`provider-note-${id}`);
        const before = (await note.count()) ? await note.textContent() : null;
        await page.getByTestId(`provider-${id}`).getByRole('button', { name: button, exact: true }).click();
        return waitFor(async () => {
          if (!(await note.count())) return null;
          const text = await note.textContent();
          return text && text !== '…' && text !== before ? text : null;
        }, { what: `the ${button} note of ${id}` });
      };
      const withoutTime = (text) => text.replace(/ · \d+ ms$/, '');

      const jsonTest = await rowNote('json-gate', 'Test');
      expectEqual(jsonTest.startsWith(`Key refused · 401 · Incorrect API key provided: ${MASKED_KEY}.`), true, `the test of a refused key: ${jsonTest}`);
      const jsonFetch = await rowNote('json-gate', 'Fetch models');
      expectEqual(jsonFetch, withoutTime(jsonTest), 'Fetch models of a refused key, with a JSON answer');

      const htmlTest = await rowNote('html-gate', 'Test');
      expectEqual(htmlTest.startsWith('Key refused · 401 · 401 Authorization Required 401 Authorization Required gateway'), true, `the test of an HTML refusal: ${htmlTest}`);
      const htmlFetch = await rowNote('html-gate', 'Fetch models');
      expectEqual(htmlFetch.startsWith('Key refused · 401 · 401 Authorization Required 401 Authorization Required gateway'), true, `Fetch models of an HTML refusal: ${htmlFetch}`);
      expectEqual(withoutTime(htmlTest).startsWith(htmlFetch), true, `the fetch reason is the start of the test reason: ${htmlFetch}`);
      expectEqual(/[<>]/.test(htmlFetch), false, `no markup in ${htmlFetch}`);
      for (const id of ['json-gate', 'html-gate']) {
        const fits = await page.getByTestId(`provider-note-${id}`).evaluate((p) => {
          const section = p.closest('[data-testid="providers-section"]');
          return [p.scrollWidth <= p.clientWidth, section.scrollWidth <= section.clientWidth, p.getBoundingClientRect().height <= 120];
        });
        expectEqual(fits, [true, true, true], `the note of ${id} stays a few lines within the page`);
      }
      await shot(page, 'providers-fetch-refused');

      const goneTest = await rowNote('gone', 'Test');
      expectEqual(goneTest.startsWith('Network error · no answer · '), true, `the test of an unreachable endpoint: ${goneTest}`);
      const goneFetch = await rowNote('gone', 'Fetch models');
      expectEqual(/^Network error · no answer · \S/.test(goneFetch), true, `Fetch models of an unreachable endpoint: ${goneFetch}`);
      expectEqual(goneFetch.includes('request failed'), false, `no host prefix in ${goneFetch}`);

      // The form's Fetch models says the same, and leaves the model rows alone.
      await page.getByTestId('provider-json-gate').getByRole('button', { name: 'Edit', exact: true }).click();
      const form = page.getByTestId('provider-form');
      const rows = await form.locator('.provider-row').count();
      await form.getByRole('button', { name: 'Fetch models', exact: true }).click();
      await page.getByTestId('provider-form-check').filter({ hasText: 'Key refused' }).waitFor();
      expectEqual(await page.getByTestId('provider-form-check').textContent(), jsonFetch, 'the form words the refusal as the row does');
      expectEqual(await form.locator('.provider-row').count(), rows, 'a failed listing adds no model rows');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      await provider.close();
    }
  });
}
