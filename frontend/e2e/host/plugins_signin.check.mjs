// Signing in to MCP servers from Settings › Extensions › MCP against the real host: a remote
// server through the browser sign-in (the check plays the browser: it reads `state` and
// `redirect_uri` from the sign-in URL and requests the redirect), and a plugin server through
// its own script, whose secrets reach it only through its environment.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');

/** A text of a catalogue (French unless told) with its parameters filled in. */
function translated(key, params = {}, locale = 'fr') {
  const source = readFileSync(join(repo, `frontend/src/i18n/locales/${locale}.ts`), 'utf8');
  const line = source.split('\n').find((l) => l.trimStart().startsWith(`${JSON.stringify(key)}:`));
  if (!line) throw new Error(`no ${locale} text for ${key}`);
  const text = JSON.parse(line.slice(line.indexOf(':') + 1).trim().replace(/,$/, ''));
  return text.replace(/\{(\w+)\}/g, (_, name) => String(params[name]));
}

/** The fake authorization server (tests/fakes, `oauth` preset, changed by `edit`) on the loopback interface. */
async function startOAuthServer(edit = (routes) => routes) {
  const preset = await new Promise((done, fail) => {
    const py = spawn('/usr/bin/python3', ['-c', 'import json, presets; print(json.dumps(presets.oauth_routes()))'], {
      cwd: join(repo, 'tests/fakes'),
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    py.stdout.on('data', (d) => (out += d));
    py.on('close', (code) => (code === 0 ? done(out) : fail(new Error(`presets exited ${code}`))));
  });
  const routes = JSON.stringify(edit(JSON.parse(preset)));
  const child = spawn('/usr/bin/python3', [join(repo, 'tests/fakes/serve.py'), '--routes-json', routes], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ready = await new Promise((done) => createInterface({ input: child.stdout }).once('line', (l) => done(JSON.parse(l))));
  return { base: ready.baseUrl, stop: () => child.stdin.end() };
}

function seed(host, oauthBase) {
  const vorrel = join(host.home, '.vorrel');
  const plugin = join(vorrel, 'installed-plugins', 'market', 'agora');
  mkdirSync(plugin, { recursive: true });
  cpSync(join(repo, 'tests/fixtures/agora_plugin/dist'), join(plugin, 'dist'), { recursive: true });
  writeFileSync(join(vorrel, 'config.toml'), `[plugins]\nenabled = ["market/agora"]\n\n[mcp_servers.remote]\nurl = "${oauthBase}/mcp"\n`);
  writeFileSync(
    join(vorrel, 'installed-plugins', 'registry.json'),
    JSON.stringify({ repos: { market: { path: join(vorrel, 'installed-plugins', 'market'), plugins: { agora: { subdir: 'agora' } } } } }),
  );
  writeFileSync(join(plugin, '.mcp.json'), JSON.stringify({ mcpServers: { agora: { command: 'node', args: ['${VORREL_PLUGIN_ROOT}/dist/mcp/server.mjs'] } } }));
}

async function openMcp(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/extensions/mcp';
  });
  const section = page.getByTestId('settings-page-extensions-mcp');
  await section.getByTestId('mcp-list').waitFor({ timeout: 20_000 });
  return section;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('signin: a remote MCP server signs in through the browser and its token is stored', async () => {
    const oauth = await startOAuthServer();
    const host = await startHost({ prepare: (h) => seed(h, oauth.base) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const section = await openMcp(page);
      const row = section.locator('[data-testid="mcp-row"][data-name="remote"]');
      await row.getByTestId('mcp-signin-remote').click();
      const link = row.getByTestId('mcp-signin-url');
      await link.waitFor({ timeout: 20_000 });
      await row.getByTestId('mcp-signin-open').waitFor();
      await waitFor(async () => (await row.getByTestId('mcp-signin-status').getAttribute('data-phase')) === 'pending', { what: 'pending' });
      expectEqual(await row.getByTestId('mcp-signin-status').innerText(), 'Sign in on the page that opened in your browser; this waits for its answer.', 'the wait');
      const authUrl = new URL(await link.getAttribute('href'));
      expectEqual(authUrl.origin + authUrl.pathname, `${oauth.base}/authorize`, 'the provider page');
      expectEqual(authUrl.searchParams.get('scope'), 'read write offline_access', 'scopes');
      const redirect = authUrl.searchParams.get('redirect_uri');
      const state = authUrl.searchParams.get('state');
      expectEqual((await fetch(redirect.replace(/\/callback$/, '/favicon.ico'))).status, 404, 'a favicon request is not the redirect');
      const answer = await fetch(`${redirect}?code=c1&state=${encodeURIComponent(state)}`);
      expectEqual((await answer.text()).includes('Authorization complete'), true, 'the browser sees the success page');
      await waitFor(
        async () => (await row.getByTestId('mcp-signin-status').innerText()) === 'Signed in. The token renews itself before it expires.',
        { ms: 15_000, what: 'the success message' },
      );
      await shot(page, 'mcp-signin-done');
      const config = readFileSync(join(host.home, '.vorrel', 'config.toml'), 'utf8');
      expectEqual(config.includes('Authorization = "Bearer tok1"'), true, 'the bearer header reaches the agent config');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      oauth.stop();
    }
  });

  await check('signin: in French at phone width the browser sign-in says in French where it stands, a refusal too', async () => {
    const oauth = await startOAuthServer();
    const host = await startHost({ prepare: (h) => seed(h, oauth.base), settings: { locale: 'fr', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR', viewport: { width: 390, height: 800 } });
      const section = await openMcp(page);
      const row = section.locator('[data-testid="mcp-row"][data-name="remote"]');
      const status = row.getByTestId('mcp-signin-status');
      const reads = async (what, expected) => {
        await waitFor(async () => (await status.innerText()) === expected || null, { ms: 15_000, what });
      };
      // The browser's answer to the sign-in page, as the provider sends it back.
      const answer = async (query) => {
        const authUrl = new URL(await row.getByTestId('mcp-signin-url').getAttribute('href'));
        const state = encodeURIComponent(authUrl.searchParams.get('state'));
        await fetch(`${authUrl.searchParams.get('redirect_uri')}?${query}&state=${state}`);
      };

      await row.getByTestId('mcp-signin-remote').click();
      await row.getByTestId('mcp-signin-url').waitFor({ timeout: 20_000 });
      await waitFor(async () => (await status.getAttribute('data-phase')) === 'pending' || null, { what: 'pending' });
      await reads('the wait for the browser', translated('signin.oauth.waiting'));
      await answer('error=access_denied');
      await waitFor(async () => (await status.getAttribute('data-phase')) === 'error' || null, { ms: 15_000, what: 'the refusal' });
      await reads('the refusal, with the provider’s own word', translated('signin.oauth.failed', { error: 'provider error: access_denied' }));

      await row.getByTestId('mcp-signin-remote').click();
      await waitFor(async () => (await status.getAttribute('data-phase')) === 'pending' || null, { ms: 20_000, what: 'pending again' });
      await answer('code=c1');
      await waitFor(async () => (await status.getAttribute('data-phase')) === 'success' || null, { ms: 15_000, what: 'signed in' });
      await reads('the success', translated('signin.oauth.done'));
      // the table may scroll sideways; brought into view, the status lies within the phone's width
      await status.scrollIntoViewIfNeeded();
      const box = await status.boundingBox();
      expectEqual(box.x >= 0 && box.x + box.width <= 390, true, `the status fits the phone's width (${JSON.stringify(box)})`);
      await shot(page, 'mcp-signin-fr-phone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      oauth.stop();
    }
  });

  await check('signin: in German at phone width a server that asks for another server’s token is stopped and says so', async () => {
    const other = 'https://other.example/mcp';
    const oauth = await startOAuthServer((routes) =>
      routes.map((r) => (r.path.startsWith('/.well-known/oauth-protected-resource') ? { ...r, json: { ...r.json, resource: other } } : r)),
    );
    const host = await startHost({ prepare: (h) => seed(h, oauth.base) });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE', viewport: { width: 390, height: 800 } });
      const section = await openMcp(page);
      const row = section.locator('[data-testid="mcp-row"][data-name="remote"]');
      await row.getByTestId('mcp-signin-remote').click();
      const error = row.getByTestId('mcp-signin-error');
      await error.waitFor({ timeout: 20_000 });
      expectEqual(await error.innerText(), translated('signin.oauth.otherResource', { resource: other }, 'de'), 'the stop, in German');
      expectEqual(await row.getByTestId('mcp-signin-url').count(), 0, 'no sign-in page is offered');
      await error.scrollIntoViewIfNeeded();
      const box = await error.boundingBox();
      expectEqual(box.x >= 0 && box.x + box.width <= 390, true, `the message fits the phone's width (${JSON.stringify(box)})`);
      await shot(page, 'mcp-signin-other-resource-de-phone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      oauth.stop();
    }
  });

  await check('signin: a plugin server saves its four keys through its own script and shows authorized', async () => {
    const oauth = await startOAuthServer();
    const host = await startHost({ prepare: (h) => seed(h, oauth.base) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const section = await openMcp(page);
      const row = section.locator('[data-testid="mcp-row"][data-name="agora"]');
      await row.getByTestId('mcp-plugin-auth-agora').click();
      const panel = row.getByTestId('mcp-plugin-auth-panel');
      const status = panel.getByTestId('plugin-auth-status');
      await waitFor(async () => (await status.innerText()) === 'Not signed in.', { ms: 20_000, what: 'the status read' });
      await panel.getByTestId('plugin-auth-apiKey').fill('k1');
      await panel.getByTestId('plugin-auth-apiSecret').fill('secret-one');
      await panel.getByTestId('plugin-auth-accessToken').fill('t1');
      await panel.getByTestId('plugin-auth-accessTokenSecret').fill('secret-two');
      await panel.getByTestId('plugin-auth-keys-submit').click();
      await waitFor(async () => (await status.getAttribute('data-authorized')) === 'true', { ms: 20_000, what: 'authorized' });
      expectEqual(await status.innerText(), 'Authorized as key-user (oauth1).', 'the status after the change');
      await shot(page, 'plugin-signin-authorized');
      const runsFile = join(host.home, '.agora-fixture-runs.jsonl');
      const runs = existsSync(runsFile) ? readFileSync(runsFile, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : [];
      const login = runs.find((r) => r.args[0] === 'login');
      expectEqual(login?.args, ['login', '--tokens', '--no-prompt', '--api-key', 'k1', '--access-token', 't1'], 'no secret on the command line');
      expectEqual(login?.env, { AGORA_API_SECRET: 'secret-one', AGORA_ACCESS_TOKEN_SECRET: 'secret-two' }, 'the secrets in the environment');
      await panel.getByTestId('plugin-auth-logout').click();
      await waitFor(async () => (await status.getAttribute('data-authorized')) === 'false', { ms: 20_000, what: 'signed out' });
      // Escape closes the panel alone: Settings under it stays open
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await page.getByTestId('settings-overlay').count(), 1, 'Settings still open after Escape in the panel');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      oauth.stop();
    }
  });
}
