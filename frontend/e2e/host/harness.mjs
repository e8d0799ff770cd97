// Browser checks against the real host: the built `vorrel-app` on the headless shell, with a
// temporary data root and HOME, and the agent CLI stand-in (tests/standins) first on PATH.
//
// A check file is `frontend/e2e/host/<name>.check.mjs`; its default export receives the context
// below and registers its checks:
//
//   export default async function ({ check, startHost, openPage, expectEqual, shot }) {
//     await check('the sidebar lists the sessions of the host', async () => {
//       const host = await startHost({ scenario: { ... } });
//       try {
//         const { page, assertClean } = await openPage(host);
//         ...
//       } finally {
//         await host.stop();
//       }
//     });
//   }
//
// `startHost(options)`:
//   settings     object written as settings.json before the start, over the keys the host
//                requires of the file (a file without them is set aside as damaged)
//   scenario     object (or file path) for the agent stand-in (VORREL_STANDIN_SCENARIO)
//   standin      object for VORREL_STANDIN_CONFIG (per-program configuration)
//   env          extra environment for the host
//   prepare      async (host) => {} run after the folders exist, before the start
//   agent        'sdk': `vorrel` is tests/peers/vorrel-sdk (the agent on the public ACP SDK for
//                the chat, the stand-in for the other subcommands)
//   fileSizeLimitKiB  the largest file the host may write, in KiB (a full disk): a longer write
//                fails with EFBIG instead of ending the process
// answers { url, origin, pid, base, dataRoot, home, transcriptPath, transcript(), log(),
//           output(), stop() }; the host's commands are called through the page (`invoke` of
//           `openPage(host)`).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
export { hostSocket, socketFolder } from './sockets.mjs';
export { deepFolder, shownWhole } from './paths_shown.mjs';
export { drawerSettled } from './drawer.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '../../..');
export const hostBinary = process.env.VORREL_APP_BIN ?? join(repo, 'build/vorrel-app');
const standins = join(repo, 'tests/standins');
const SERVING = /vorrel-app: serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/;

function readLines(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => {
      try {
        return JSON.parse(line);
      } catch {
        return { unparsed: line };
      }
    });
}

/** A loopback port free at the moment of asking, for a host told which port to take. */
export async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// The helpers that hold the ports of `closedPort`; each ends as this run's standard input to it
// closes, and is ended by its id when the run exits.
const portHolders = [];
process.once('exit', () => portHolders.forEach((holder) => holder.kill()));

/**
 * A loopback port that refuses connections for the rest of this run. A port found free and let go
 * may be taken a moment later by anyone (the host's own servers and relays bind ephemeral ports
 * too); this one stays bound, by a helper's socket that never listens, so nothing else can take
 * it and every connection to it is refused.
 */
export async function closedPort() {
  const code = 'import socket, sys\ns = socket.socket()\ns.bind(("127.0.0.1", 0))\nprint(s.getsockname()[1], flush=True)\nsys.stdin.read()';
  const holder = spawn('/usr/bin/python3', ['-c', code], { stdio: ['pipe', 'pipe', 'inherit'] });
  portHolders.push(holder);
  return new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error('the port holder said no port within 10 s')), 10_000);
    let out = '';
    holder.stdout.on('data', (chunk) => {
      out += chunk;
      const port = Number.parseInt(out, 10);
      if (out.includes('\n') && port > 0) {
        clearTimeout(timer);
        resolvePort(port);
      }
    });
    holder.once('exit', (status) => {
      clearTimeout(timer);
      reject(new Error(`the port holder ended (${status}) before it said a port`));
    });
  });
}

/** Whether the process `pid` has ended. */
export function gone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
}

// The temporary folder of the hosts this process starts once it keeps a folder out of their reach
// (outsideFolder); until then they share the process's own.
let hostTemp = null;

/**
 * A new folder outside every folder the host allows, for a file a check must keep out of reach: in
 * the check process's own temporary folder, which its hosts allow, so from then on the hosts it
 * starts get a temporary folder of their own beside it.
 */
export function outsideFolder(prefix) {
  if (!hostTemp) {
    const made = (hostTemp = mkdtempSync(join(tmpdir(), 'hosts-tmp-')));
    if (!process.env.VORREL_E2E_KEEP) process.once('exit', () => rmSync(made, { recursive: true, force: true }));
  }
  return mkdtempSync(join(tmpdir(), prefix));
}

// The keys a settings file must hold, with the values of a new install: a file that lacks one
// is set aside as damaged and the host starts from its defaults, so the settings a check gives
// are written over these.
const requiredSettings = {
  theme: 'system',
  sessionDataMode: 'shared',
  permissionPolicy: 'ask',
  mode: 'agent',
  onboardingDone: false,
  setupSkipped: false,
};

export async function startHost(options = {}) {
  if (!existsSync(hostBinary)) {
    throw new Error(`no host binary at ${hostBinary}: build it first (make build) or set VORREL_APP_BIN`);
  }
  const base = mkdtempSync(join(tmpdir(), 'vorrel-e2e-'));
  const dataRoot = join(base, 'data');
  const home = join(base, 'home');
  const pybin = join(base, 'py');
  for (const dir of [dataRoot, home, pybin]) mkdirSync(dir, { recursive: true });
  // The stand-ins are Python scripts: make `python3` the system's interpreter, found at once.
  symlinkSync('/usr/bin/python3', join(pybin, 'python3'));
  const transcriptPath = join(base, 'transcript.jsonl');
  const agentBin = join(base, 'agent-bin');
  if (options.agent === 'sdk') {
    mkdirSync(agentBin);
    symlinkSync(join(repo, 'tests/peers/vorrel-sdk'), join(agentBin, 'vorrel'));
  }
  const env = {
    HOME: home,
    PATH: `${options.agent === 'sdk' ? `${agentBin}:` : ''}${standins}:${pybin}:/usr/local/bin:/usr/bin:/bin`,
    LANG: 'C.UTF-8',
    TMPDIR: hostTemp ?? process.env.TMPDIR ?? '/tmp',
    VORREL_APP_HOME: dataRoot,
    VORREL_SHELL: 'headless',
    VORREL_STANDIN_TRANSCRIPT: transcriptPath,
    VORREL_STANDIN_STATE_DIR: join(base, 'standin-state'),
  };
  // Below a deep temporary folder the host's instance socket would not fit a socket address and
  // the host would take a folder of /tmp every run shares: give it the run's short runtime folder.
  // eslint-disable-next-line no-restricted-syntax -- the length of the host's own instance socket, not a socket made here
  const socketIn = (dir) => join(dir, `instance-${'0'.repeat(16)}.sock`).length < 108;
  const uid = process.getuid?.() ?? 0;
  const runtime = process.env.XDG_RUNTIME_DIR;
  if (!socketIn(join(env.TMPDIR, `vorrel-app-${uid}`)) && runtime && socketIn(join(runtime, 'vorrel-app'))) {
    env.XDG_RUNTIME_DIR = runtime;
  }
  // where the stand-ins keep their compiled modules for the whole run (see tests/standins)
  if (process.env.VORREL_STANDIN_PYCACHE) env.VORREL_STANDIN_PYCACHE = process.env.VORREL_STANDIN_PYCACHE;
  if (options.settings) writeFileSync(join(dataRoot, 'settings.json'), JSON.stringify({ ...requiredSettings, ...options.settings }, null, 2));
  if (options.scenario) {
    const path = typeof options.scenario === 'string' ? options.scenario : join(base, 'scenario.json');
    if (typeof options.scenario !== 'string') writeFileSync(path, JSON.stringify(options.scenario));
    env.VORREL_STANDIN_SCENARIO = path;
  }
  if (options.standin) {
    const path = join(base, 'standin-config.json');
    writeFileSync(path, JSON.stringify(options.standin));
    env.VORREL_STANDIN_CONFIG = path;
  }
  // The mirror serves the page the host under test embeds, never a front end on disk: the
  // checkout's dist/ may be another build than the one inside the host.
  env.VORREL_MIRROR_DIST = join(base, 'no-mirror-dist');
  Object.assign(env, options.env ?? {});
  if (existsSync(join(env.VORREL_MIRROR_DIST, 'index.html'))) {
    throw new Error(`VORREL_MIRROR_DIST names a front end on disk (${env.VORREL_MIRROR_DIST}): the mirror is to serve the host's own page`);
  }
  const host = { dataRoot, home, base, transcriptPath };
  if (options.prepare) await options.prepare(host);

  // the limit and the ignored SIGXFSZ pass through exec to the host, under the same pid
  const limited = options.fileSizeLimitKiB
    ? ['/bin/bash', ['-c', `trap '' XFSZ; ulimit -f ${Number(options.fileSizeLimitKiB)}; exec "$0"`, hostBinary]]
    : [hostBinary, []];
  const child = spawn(limited[0], limited[1], { env, cwd: base, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`the host printed no link within 20 s:\n${output}`)), 20_000);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = SERVING.exec(output);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => (output += chunk.toString()));
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the host exited (${code ?? signal}) before serving:\n${output}`));
    });
  });
  const exited = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal })));

  return Object.assign(host, {
    url,
    origin: new URL(url).origin,
    pid: child.pid,
    output: () => output,
    transcript: () => readLines(transcriptPath),
    log: () => {
      const logs = join(dataRoot, 'logs');
      if (!existsSync(logs)) return '';
      const day = new Date().toISOString().slice(0, 10);
      const file = join(logs, `app.log.${day}`);
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        const result = await exited;
        clearTimeout(timer);
        host.exit = result;
      }
      if (!process.env.VORREL_E2E_KEEP) rmSync(base, { recursive: true, force: true });
      return host.exit;
    },
  });
}

/** Ends the host as a user's Ctrl+C would, keeping its folders for the next launch. */
export async function endKeeping(host) {
  process.kill(host.pid, 'SIGTERM');
  await waitFor(
    () => {
      try {
        process.kill(host.pid, 0);
        return false;
      } catch {
        return true;
      }
    },
    { ms: 20_000, what: 'the host to end' },
  );
}

/** Polls `probe` (sync or async) until it answers a truthy value, or fails after `ms`. */
export async function waitFor(probe, { ms = 10_000, what = 'condition' } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Command names the page calls that the host does not have yet (tools/commands_awaiting.txt).
const awaiting = new Set(
  readFileSync(join(repo, 'tools/commands_awaiting.txt'), 'utf8')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#')),
);

// A `check(name, needs, fn)` that skips, saying why, when the host lacks a command in `needs`.
export function checkNeeding(run) {
  return (name, needs, fn) => {
    const missing = needs.filter((c) => awaiting.has(c));
    if (missing.length) return console.log(`skip - ${name} (the host lacks ${missing.join(', ')})`);
    return run(name, fn);
  };
}

// One request on the headless shell's control socket.
export function control(socket, request) {
  return new Promise((resolve, reject) => {
    const conn = createConnection(socket);
    let buffer = '';
    conn.on('data', (chunk) => {
      buffer += chunk.toString();
      // events the shell sends meanwhile come on the same socket: the answer is the line with our id
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const line = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (line.id !== 1) continue;
        conn.end();
        if (line.ok) resolve(line.result);
        else reject(new Error(`control ${JSON.stringify(request)}: ${line.error}`));
        return;
      }
    });
    conn.on('error', reject);
    conn.write(JSON.stringify({ id: 1, ...request }) + '\n');
  });
}
