// Browser checks of the real front end against the real host (see host/harness.mjs): every
// `host/*.check.mjs` registers its checks; each check starts the hosts it needs.
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { hostBinary, startHost, waitFor } from './host/harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const artifacts = process.env.VORREL_E2E_ARTIFACTS ?? join(here, '../../build/e2e-artifacts');
const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;

const results = [];
async function check(name, fn) {
  if (only && !only.test(name)) return;
  const started = Date.now();
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok - ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

const shot = (page, name) => page.screenshot({ path: join(artifacts, `host-${name}.png`) });

if (!existsSync(hostBinary)) {
  console.log(`not ok - no host binary at ${hostBinary}: build it first (make build) or set VORREL_APP_BIN`);
  process.exit(1);
}

mkdirSync(artifacts, { recursive: true });
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

/**
 * Opens the host's page in a fresh browser context. `assertClean` fails on policy violations and
 * page errors; `invoke` calls a host command through the page's own bridge.
 */
async function openPage(host, { viewport = { width: 1200, height: 760 }, locale = 'en-US' } = {}) {
  const context = await browser.newContext({ viewport, locale });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(host.url);
  await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
  return {
    page,
    context,
    invoke: (command, args = {}) =>
      page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, args]),
    assertClean: async () => {
      if (problems.length) throw new Error(`page problems:\n${problems.join('\n')}`);
    },
    close: () => context.close(),
  };
}

const ctx = { check, startHost, openPage, expectEqual, shot, waitFor, browser, artifacts };
try {
  // HOST_CHECK_FILES=settings_controls,ssh runs only the check files whose names contain one of them.
  const only = (process.env.HOST_CHECK_FILES ?? '').split(',').filter(Boolean);
  const files = readdirSync(join(here, 'host'))
    .filter((f) => f.endsWith('.check.mjs') && (only.length === 0 || only.some((o) => f.includes(o))))
    .sort();
  for (const file of files) {
    const mod = await import(pathToFileURL(join(here, 'host', file)).href);
    await mod.default(ctx);
  }
} finally {
  await browser.close();
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed (real host)`);
process.exit(failed || results.length === 0 ? 1 : 0);
