// Paths of the sockets a check makes or hands the host and its peers. A socket's address holds at
// most 107 bytes: below a deep TMPDIR a path in the check's temporary folder does not fit, and
// scripts/test-isolated then gives the run a short runtime folder (XDG_RUNTIME_DIR).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const LIMIT = 107;
// The sockets made by hostSocket, each with a name of its own.
let socketsMade = 0;

/** The first of the check's temporary folder and the run's runtime folder where `room` more bytes fit. */
function shortEnough(what, room) {
  const dir = [tmpdir(), process.env.XDG_RUNTIME_DIR].find((d) => d && Buffer.byteLength(d) + room <= LIMIT);
  if (!dir) throw new Error(`no folder short enough for ${what} (TMPDIR ${tmpdir()}, XDG_RUNTIME_DIR ${process.env.XDG_RUNTIME_DIR ?? 'unset'})`);
  return dir;
}

/** A path for a socket a check hands the host (its control socket). */
export function hostSocket(label) {
  const name = `${label}-${process.pid}-${++socketsMade}.sock`;
  return join(shortEnough(`the socket ${name}`, Buffer.byteLength(name) + 1), name);
}

/**
 * A new folder for a peer that makes its own sockets in it (a bus's `dbus-XXXXXXXXXX`, a keyring's
 * `keyring/control`, a browser's singleton): room for names of up to 40 bytes below it.
 */
export function socketFolder(prefix) {
  return mkdtempSync(join(shortEnough(`a folder of sockets (${prefix})`, prefix.length + 7 + 40), prefix));
}
