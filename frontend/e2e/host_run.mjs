// Browser checks of the real front end against the real host (see host/harness.mjs): every
// `host/*.check.mjs` registers its checks; each check starts the hosts it needs.
//
// Each check file runs in a process of its own (its own Chromium, its own HOME and temporary
// folder through scripts/test-isolated), several side by side: HOST_CHECK_WORKERS of them, by
// default as many as the cores this process may use, at most six. Once the suites run beside
// these have ended (scripts/test-suites), HOST_CHECK_WORKERS_ALONE: by default two a core, at
// most six. A file keeps about half a core busy, its host and browser together; while the C++
// suites run beside them on two cores, more files at a time only slowed both. A file's output is
// held until it ends and printed in the files' order, so the run reads as a serial one.
//
//   node e2e/host_run.mjs [pattern]          every check file (HOST_CHECK_FILES=a,b: only the files
//                                            whose names hold one of them); pattern picks checks
//   node e2e/host_run.mjs --file NAME [pattern]   one check file, in this process
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { artifactsDir as artifacts, checkBrowserPath, chromium } from './browser.mjs';
import { hostBinary, startHost, waitFor } from './host/harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = join(here, '../..');
// Files a core once the suites beside these have ended: on two cores three or four at a time
// kept both busy and ended the checks alone in 18 minutes, two at a time in 22.
const ALONE_PER_CORE = 2;
// A file that has not ended after this long is stopped and counted as failed.
const FILE_TIMEOUT_MS = Number(process.env.HOST_CHECK_FILE_TIMEOUT_S ?? 1200) * 1000;

const args = process.argv.slice(2);
const fileAt = args.indexOf('--file');
const file = fileAt >= 0 ? args.splice(fileAt, 2)[1] : null;
const pattern = args[0] ?? '';

if (!existsSync(hostBinary)) {
  console.log(`not ok - no host binary at ${hostBinary}: build it first (make build) or set VORREL_APP_BIN`);
  process.exit(1);
}
await (file ? runFile(file) : runAll());

/** The check files of the run, in the order their output is printed. */
function checkFiles() {
  const only = (process.env.HOST_CHECK_FILES ?? '').split(',').filter(Boolean);
  return readdirSync(join(here, 'host'))
    .filter((f) => f.endsWith('.check.mjs') && (only.length === 0 || only.some((o) => f.includes(o))))
    .sort();
}

/** A whole number of at least one from the environment, or the default. */
function countFrom(name, fallback) {
  const asked = Number(process.env[name]);
  return Number.isInteger(asked) && asked > 0 ? asked : fallback;
}

/**
 * How many files run at a time: while other suites run beside these, and once they have ended
 * (scripts/test-suites makes the file VORREL_SUITES_ALONE names then; without it, from the start).
 */
function workerCounts(files) {
  const cores = availableParallelism();
  const shared = countFrom('HOST_CHECK_WORKERS', Math.min(cores, 6));
  const alone = countFrom('HOST_CHECK_WORKERS_ALONE', Math.max(shared, Math.min(ALONE_PER_CORE * cores, 6)));
  const fit = (n) => Math.max(1, Math.min(n, files.length));
  return { shared: fit(shared), alone: fit(alone) };
}

async function runAll() {
  const files = checkFiles();
  const counts = workerCounts(files);
  const aloneFile = process.env.VORREL_SUITES_ALONE;
  const isAlone = () => !aloneFile || existsSync(aloneFile);
  const resultsDir = mkdtempSync(join(tmpdir(), 'host-checks-'));
  const runs = files.map(() => null);
  const running = new Set();
  const stopAll = (signal) => {
    for (const child of running) stopGroup(child, 'SIGTERM');
    process.exit(signal === 'SIGINT' ? 130 : 143);
  };
  process.on('SIGINT', stopAll);
  process.on('SIGTERM', stopAll);
  const startWith = isAlone() ? counts.alone : counts.shared;
  console.log(
    startWith === counts.alone
      ? `# ${files.length} check files, ${startWith} at a time`
      : `# ${files.length} check files, ${startWith} at a time, ${counts.alone} once the suites beside these have ended`,
  );

  // printed in the files' order: each file as soon as it and every file before it have ended
  let printed = 0;
  const printReady = () => {
    for (; printed < files.length && runs[printed]?.ended; printed++) process.stdout.write(runs[printed].output);
  };
  // the largest files first (the longest, as a rule), so that no long one starts last
  const order = files.map((f, index) => ({ index, size: statSync(join(here, 'host', f)).size })).sort((a, b) => b.size - a.size);
  const worker = async () => {
    for (let next = order.shift(); next; next = order.shift()) {
      const { index } = next;
      runs[index] = await runFileProcess(files[index], join(resultsDir, `${index}.json`), running);
      printReady();
    }
  };
  const pool = Array.from({ length: startWith }, worker);
  // the cores the other suites had, taken once they have ended
  const grow = setInterval(() => {
    if (!isAlone()) return;
    clearInterval(grow);
    while (pool.length < counts.alone && order.length > 0) pool.push(worker());
  }, 1000);
  try {
    // a worker ends when no file is left to start; one added meanwhile is in the pool by then
    for (let awaited = 0; awaited < pool.length; awaited++) await pool[awaited];
  } finally {
    clearInterval(grow);
    rmSync(resultsDir, { recursive: true, force: true });
  }
  printReady();

  const passed = runs.reduce((n, r) => n + r.passed, 0);
  const failures = runs.flatMap((r, i) => r.failed.map((name) => `${files[i]}: ${name}`));
  if (failures.length) console.log(`\nFailed (real host):\n${failures.map((f) => `  ${f}`).join('\n')}`);
  console.log(`${passed} passed, ${failures.length} failed (real host)`);
  process.exit(failures.length || passed === 0 ? 1 : 0);
}

/**
 * Runs one check file in a process of its own and answers its output and results once it has
 * ended. A process that ends without its results (a crash, a hang stopped by the time limit)
 * counts as one failed check that says so.
 */
function runFileProcess(name, resultsPath, running) {
  const command = [process.execPath, fileURLToPath(import.meta.url), '--file', name, pattern];
  // VORREL_E2E_KEEP keeps the hosts' folders: in the temporary folder of the run, not the file's
  if (!process.env.VORREL_E2E_KEEP) command.unshift('bash', join(repo, 'scripts/test-isolated'));
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, VORREL_HOST_CHECK_RESULTS: resultsPath },
    stdio: ['ignore', 'pipe', 'pipe'],
    // a group of its own, so that stopping the file stops the hosts and browser it started too
    detached: true,
  });
  running.add(child);
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  let timedOut = false;
  let forced = null;
  const timer = setTimeout(() => {
    timedOut = true;
    // asked first, so that the file's folder is removed; forced if it does not go
    stopGroup(child, 'SIGTERM');
    forced = setTimeout(() => stopGroup(child, 'SIGKILL'), 10_000);
  }, FILE_TIMEOUT_MS);
  // what the file left running goes with it (and lets go of the output pipes)
  child.on('exit', () => stopGroup(child, 'SIGKILL'));
  return new Promise((done) => {
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      clearTimeout(forced);
      running.delete(child);
      let results = null;
      try {
        results = JSON.parse(readFileSync(resultsPath, 'utf8'));
      } catch {
        // no results: reported below
      }
      if (results && !timedOut) return done({ ended: true, output, passed: results.passed, failed: results.failed });
      const why = timedOut ? `did not end within ${FILE_TIMEOUT_MS / 1000} s` : `ended (${code ?? signal}) before reporting its checks`;
      output += `not ok - ${name} ${why}\n`;
      done({ ended: true, output, passed: results?.passed ?? 0, failed: [...(results?.failed ?? []), `the file ${why}`] });
    });
  });
}

function stopGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

async function runFile(name) {
  const only = pattern ? new RegExp(pattern) : null;
  const results = [];
  async function check(checkName, fn) {
    if (only && !only.test(checkName)) return;
    const started = Date.now();
    try {
      await fn();
      results.push({ name: checkName, ok: true });
      console.log(`ok - ${checkName} (${Date.now() - started} ms)`);
    } catch (error) {
      results.push({ name: checkName, ok: false });
      console.log(`not ok - ${checkName}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
    }
  }

  function expectEqual(actual, expected, what) {
    if (JSON.stringify(actual) !== JSON.stringify(expected)) {
      throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
    }
  }

  const shot = (page, shotName) => page.screenshot({ path: join(artifacts, `host-${shotName}.png`) });

  mkdirSync(artifacts, { recursive: true });
  // launched when a check first asks for it: a file whose checks the pattern passes over starts none
  let launched = null;
  const launch = () =>
    (launched ??= chromium.launch({
      executablePath: checkBrowserPath,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    }));
  const browser = { newContext: async (options) => (await launch()).newContext(options) };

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
      invoke: (command, invokeArgs = {}) =>
        page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, invokeArgs]),
      assertClean: async () => {
        if (problems.length) throw new Error(`page problems:\n${problems.join('\n')}`);
      },
      close: () => context.close(),
    };
  }

  const ctx = { check, startHost, openPage, expectEqual, shot, waitFor, browser, artifacts };
  try {
    const mod = await import(pathToFileURL(join(here, 'host', name)).href);
    await mod.default(ctx);
  } finally {
    if (launched) await (await launched).close();
  }

  const failed = results.filter((r) => !r.ok).map((r) => r.name);
  const report = process.env.VORREL_HOST_CHECK_RESULTS;
  if (report) writeFileSync(report, JSON.stringify({ passed: results.length - failed.length, failed }));
  else console.log(`${results.length - failed.length} passed, ${failed.length} failed (real host)`);
  process.exit(failed.length ? 1 : 0);
}
