// Real desktop peers for the browser checks, as the C++ suites start them
// (tests/support/peers/): a private session bus with no service activation, the Secret Service
// (gnome-keyring) and the notification daemon on its own X server. Each peer dies with this
// process (setpriv's parent-death signal) and is stopped by its `stop()`; its output goes to a
// log in the folder it is given. Readiness is asked of the bus (dbus-send).
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, createWriteStream, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { socketFolder } from './sockets.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '../../..');
const windowsTool = join(repo, 'tests/support/peers/notification_windows.py');
const READY_MS = 30_000;

function startPeer(program, args, { log, env = process.env, input, keepStdout = false }) {
  const child = spawn('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', program, ...args], {
    env,
    stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
    detached: true, // a group of its own, stopped whole
  });
  const out = createWriteStream(log, { flags: 'a' });
  child.stderr.pipe(out);
  if (!keepStdout) child.stdout.pipe(out);
  if (input !== undefined) child.stdin.end(input);
  const exited = new Promise((done) => child.on('exit', done));
  return {
    child,
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }, 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

function firstLine(stream, what) {
  return new Promise((done, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what}: nothing printed within ${READY_MS} ms`)), READY_MS);
    stream.on('data', (chunk) => {
      text += chunk.toString();
      const nl = text.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        done(text.slice(0, nl));
      }
    });
    stream.on('end', () => fail(new Error(`${what}: ended before a line`)));
  });
}

function dbusSend(address, args) {
  return execFileSync('dbus-send', [`--bus=${address}`, '--print-reply', ...args], { encoding: 'utf8', timeout: 20_000 });
}

async function waitForOwner(address, name, peer) {
  const until = Date.now() + READY_MS;
  while (Date.now() < until) {
    const reply = dbusSend(address, ['--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`]);
    if (reply.includes('boolean true')) return;
    if (!peer.running()) throw new Error(`${name}: its peer ended before owning the name`);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${name}: no owner on the bus in time`);
}

/**
 * The configuration of a private session bus: its socket is made in `socketDir` (and goes with
 * that folder), no service is activated, and every client may own and reach every name.
 */
export function sessionBusConfig(socketDir) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

/** dbus-daemon on a socket of its own: { address, env, hasOwner(name), stop() }. */
export async function startSessionBus(dir) {
  mkdirSync(dir, { recursive: true });
  const socketDir = socketFolder('bus-');
  const config = join(dir, 'session-bus.conf');
  writeFileSync(config, sessionBusConfig(socketDir));
  const peer = startPeer('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    log: join(dir, 'dbus-daemon.log'),
    keepStdout: true,
  });
  try {
    const address = await firstLine(peer.child.stdout, 'dbus-daemon');
    dbusSend(address, ['--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.GetId']);
    return {
      address,
      env: { DBUS_SESSION_BUS_ADDRESS: address },
      hasOwner: (name) => dbusSend(address, ['--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`]).includes('boolean true'),
      waitForOwner: (name, p) => waitForOwner(address, name, p),
      stop: () => peer.stop(),
    };
  } catch (error) {
    await peer.stop();
    throw error;
  }
}

/** gnome-keyring's Secret Service on `bus`, its login keyring unlocked: { env, lookup(service, account), stop() }. */
export async function startSecretService(bus, dir) {
  const runtime = socketFolder('kr-');
  chmodSync(runtime, 0o700);
  for (const sub of ['home', 'data']) mkdirSync(join(dir, sub), { recursive: true });
  const env = {
    ...process.env,
    ...bus.env,
    HOME: join(dir, 'home'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_RUNTIME_DIR: runtime,
  };
  delete env.DISPLAY;
  const peer = startPeer('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    log: join(dir, 'gnome-keyring.log'),
    env,
    input: 'peer-keyring-password',
  });
  try {
    await bus.waitForOwner('org.freedesktop.secrets', peer);
  } catch (error) {
    await peer.stop();
    throw error;
  }
  return {
    env,
    lookup(service, account) {
      try {
        return execFileSync('secret-tool', ['lookup', 'service', service, 'account', account], { env, encoding: 'utf8', timeout: 20_000 });
      } catch {
        return null;
      }
    },
    stop: () => peer.stop(),
  };
}

/** notification-daemon on `bus`, on an Xvfb of its own: { display, windows(), click(), stop() }. */
export async function startNotificationDaemon(bus, dir) {
  mkdirSync(dir, { recursive: true });
  const x = startPeer('Xvfb', ['-displayfd', '1', '-nolisten', 'tcp', '-screen', '0', '1024x768x24'], {
    log: join(dir, 'xvfb.log'),
    keepStdout: true,
  });
  let daemon = null;
  try {
    const display = `:${await firstLine(x.child.stdout, 'Xvfb')}`;
    const env = { ...process.env, ...bus.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
    delete env.WAYLAND_DISPLAY;
    daemon = startPeer('/usr/lib/notification-daemon/notification-daemon', [], { log: join(dir, 'notification-daemon.log'), env });
    await bus.waitForOwner('org.freedesktop.Notifications', daemon);
    const tool = (action) => execFileSync('/usr/bin/python3', [windowsTool, display, action], { encoding: 'utf8', timeout: 20_000 });
    return {
      display,
      windows: () => tool('list').split('\n').filter(Boolean),
      click: () => tool('click'),
      async stop() {
        await daemon.stop();
        await x.stop();
      },
    };
  } catch (error) {
    if (daemon) await daemon.stop();
    await x.stop();
    throw error;
  }
}
