// The fake chat platform (tests/fakes/imfake.py) for the host checks: started in a process group
// of its own, reached through its control API, stopped with its whole group.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const fakes = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../tests/fakes');

/** Starts the fake for `kinds` ("telegram,matrix"), writing its CA and records under `dir`. */
export function startImFake(kinds, dir, config) {
  const args = [join(fakes, 'imfake.py'), '--kind', kinds, '--ca-out', join(dir, 'ca'), '--log', join(dir, 'imfake.log')];
  if (config !== undefined) args.push('--config', JSON.stringify(config));
  const child = spawn('python3', args, { stdio: ['pipe', 'pipe', 'inherit'], detached: true });
  return new Promise((resolveReady, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error('the fake chat platform did not start')), 30_000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      const ready = JSON.parse(buffer.slice(0, newline));
      const ca = readFileSync(ready.ca);
      const control = (method, path, body) =>
        new Promise((done, fail) => {
          const req = request(`${ready.baseUrl}${path}`, { method, ca, headers: { 'Content-Type': 'application/json' } }, (res) => {
            let text = '';
            res.on('data', (c) => (text += c));
            res.on('end', () => done(text ? JSON.parse(text) : null));
          });
          req.on('error', fail);
          req.end(body === undefined ? undefined : JSON.stringify(body));
        });
      resolveReady({
        ready,
        control,
        stop: () => {
          try {
            process.kill(-child.pid, 'SIGTERM');
          } catch {
            /* already gone */
          }
        },
      });
    });
    child.on('exit', (code) => reject(new Error(`the fake chat platform exited (${code})`)));
  });
}
