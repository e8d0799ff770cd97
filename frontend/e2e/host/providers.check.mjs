// Settings → Account → Providers against the real host and a local fake provider: add one,
// test it, make it the route, remove it again; and import from the other tool's database, a
// fixture written here, previewed, imported and activated, the database left as it was.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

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

// The other tool's database with the agent's rows (and one of another agent's), by Python's sqlite3.
function writeImportDatabase(folder) {
  const table = (name, base, key, backend = 'chat_completions') =>
    JSON.stringify({
      config: `[models]\ndefault = "${name}"\n[model.${name}]\nmodel = "${name}-model"\nbase_url = "${base}"\napi_backend = "${backend}"\napi_key = "${key}"\n`,
    });
  const rows = [
    ['s1', 'Team Gateway', null, table('team', 'https://team.example/v1', 'sk-team-secret-1234'), 1, 'vorrelbuild', 0],
    ['s2', 'Vendor Login', 'official', table('vendor', 'https://vendor.example/v1', 'x'), 0, 'vorrelbuild', 1],
    ['s3', 'Local Takeover', null, table('local', 'http://127.0.0.1:15721/v1', 'PROXY_MANAGED'), 0, 'vorrelbuild', 2],
    ['s4', 'Other Agent', null, table('other', 'https://other.example/v1', 'sk-other'), 0, 'claude', 3],
  ];
  const script = `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE providers (id TEXT, name TEXT, website_url TEXT, category TEXT, settings_config TEXT, is_current INTEGER, app_type TEXT, sort_index INTEGER)")
for r in json.loads(sys.argv[2]):
    db.execute("INSERT INTO providers VALUES (?, ?, NULL, ?, ?, ?, ?, ?)", r)
db.commit()
db.close()
`;
  const file = join(folder, 'cc-switch.db');
  const made = spawnSync('python3', ['-c', script, file, JSON.stringify(rows)], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`fixture database: ${made.stderr}`);
  return file;
}

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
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

      // The composer's picker shows what the agent now runs on, after a reload too, and offers no
      // official model the active route would not use.
      const picked = async () => {
        const select = page.getByTestId('model-select');
        return [await select.locator('option:checked').innerText(), await select.isDisabled()];
      };
      const picking = async (expected, what) => {
        let seen = null;
        try {
          await waitFor(async () => ((seen = await picked()), JSON.stringify(seen) === JSON.stringify(expected) ? true : null), { what });
        } catch (error) {
          throw new Error(`${error.message}; the picker shows ${JSON.stringify(seen)}`);
        }
      };
      await page.evaluate(() => (window.location.hash = '#/'));
      await picking(['fake-one · fake-model', true], 'the provider in the model picker');
      expectEqual(await page.getByTestId('model-select').locator('option').count(), 1, 'only the active provider is offered');
      await shot(page, 'providers-model-picker');
      await page.reload();
      await picking(['fake-one · fake-model', true], 'the provider in the model picker after a reload');
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/providers';
      });
      await page.getByTestId('provider-fake-one').waitFor();

      await page.getByTestId('provider-remove-fake-one').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
      await page.getByTestId('provider-fake-one').waitFor({ state: 'detached' });
      view = await invoke('providers_list');
      expectEqual(view.activeSource, 'official', 'the route falls back after removal');
      expectEqual(view.providers.length, 0, 'no provider left');
      expectEqual(JSON.stringify(view).includes('sk-e2e'), false, 'the key never reaches the page');
      await page.evaluate(() => (window.location.hash = '#/'));
      await picking(['Vorrel 4.6', false], 'the official model in the picker once the route falls back');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      await provider.close();
    }
  });

  await check('providers of the other tool are previewed, imported and activated, its database only read', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'vorrel-import-'));
    const db = writeImportDatabase(folder);
    const before = digest(db);
    const host = await startHost({ env: { VORREL_APP_CC_SWITCH_DIR: folder } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/providers';
      });
      await page.getByTestId('providers-section').waitFor();
      await page.getByTestId('providers-import-scan').click();
      await page.getByTestId('providers-import-preview').waitFor();

      const statuses = await page
        .locator('[data-testid^="import-item-"]')
        .evaluateAll((rows) => rows.map((r) => [r.dataset.testid, r.dataset.status]));
      expectEqual(
        statuses,
        [
          ['import-item-s1', 'importable'],
          ['import-item-s2', 'official'],
          ['import-item-s3', 'proxy_managed'],
        ],
        "the agent's rows, classified, and no other agent's",
      );
      const team = page.getByTestId('import-item-s1');
      expectEqual((await team.textContent()).includes('\u20261234'), true, 'the key shows as its last four characters');
      expectEqual((await page.getByTestId('providers-import').textContent()).includes('sk-team-secret'), false, 'never the whole key');
      expectEqual(await page.getByTestId('import-pick-s1').isChecked(), true, 'a ready entry is ticked');
      expectEqual(await page.getByTestId('import-pick-s2').isDisabled(), true, 'an official entry cannot be ticked');
      expectEqual(await page.getByTestId('import-pick-s3').isDisabled(), true, 'a proxy-managed entry cannot be ticked');
      await shot(page, 'providers-import-preview');

      await page.getByTestId('providers-import-activate').selectOption('team-gateway');
      await page.getByTestId('providers-import-run').click();
      await page.getByTestId('providers-import-result').filter({ hasText: 'Imported 1' }).waitFor();
      await page.getByTestId('provider-team-gateway').waitFor();
      await page.getByTestId('providers-route').filter({ hasText: 'team-gateway' }).waitFor();
      await page.locator('[data-testid="import-item-s1"][data-status="exists"]').waitFor();

      const view = await invoke('providers_list');
      const imported = view.providers.find((p) => p.id === 'team-gateway');
      expectEqual(
        [imported?.name, imported?.model, imported?.apiBackend, imported?.hasApiKey],
        ['Team Gateway', 'team-model', 'chat_completions', true],
        'the imported provider',
      );
      expectEqual([view.activeSource, view.activeProviderId], ['custom', 'team-gateway'], 'the route after the import');
      expectEqual(JSON.stringify(view).includes('sk-team-secret'), false, 'the key never reaches the page');
      const config = readFileSync(join(host.dataRoot, 'agent-home', 'config.toml'), 'utf8');
      expectEqual(config.includes('[model.team-gateway]'), true, 'written to the agent configuration');
      expectEqual(digest(db), before, 'the other tool\'s database is unchanged');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });
}
