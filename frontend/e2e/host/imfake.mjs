// The fake services of tests/fakes for the host checks, each started in a process group of its own
// and stopped with its whole group; the fake chat platform (imfake.py) with its control API.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const fakes = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../tests/fakes');

/**
 * Starts a fake service (a Python script of tests/fakes with `args`) in a process group of its own
 * and resolves with the ready line it prints first, parsed, and a stop that ends the whole group.
 */
export function startFakeProcess(args, what) {
  const child = spawn('python3', args, { stdio: ['pipe', 'pipe', 'inherit'], detached: true });
  return new Promise((resolveReady, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 30_000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      resolveReady({
        ready: JSON.parse(buffer.slice(0, newline)),
        stop: () => {
          try {
            process.kill(-child.pid, 'SIGTERM');
          } catch {
            /* already gone */
          }
        },
      });
    });
    child.on('exit', (code) => reject(new Error(`${what} exited (${code})`)));
  });
}

/** Starts the fake for `kinds` ("telegram,matrix"), writing its CA and records under `dir`. */
export async function startImFake(kinds, dir, config) {
  const args = [join(fakes, 'imfake.py'), '--kind', kinds, '--ca-out', join(dir, 'ca'), '--log', join(dir, 'imfake.log')];
  if (config !== undefined) args.push('--config', JSON.stringify(config));
  const fake = await startFakeProcess(args, 'the fake chat platform');
  const ca = readFileSync(fake.ready.ca);
  const control = (method, path, body) =>
    new Promise((done, fail) => {
      const req = request(`${fake.ready.baseUrl}${path}`, { method, ca, headers: { 'Content-Type': 'application/json' } }, (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => done(text ? JSON.parse(text) : null));
      });
      req.on('error', fail);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  return { ...fake, control };
}
