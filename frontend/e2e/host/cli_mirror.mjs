// The agent CLI's download mirror for the host checks: the fake HTTPS server of tests/fakes
// serving a folder the check fills with builds, and a host with no agent CLI on its PATH that
// downloads from it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const fakes = join(repo, 'tests/fakes');

/**
 * Writes the version pointer, the stand-in "binary" and its checksum file into `dir`: `kind` is
 * "SHA256SUMS" for a good one, or another kind of tests/fakes/presets.py (such as "bad").
 */
export function buildMirror(dir, version, kind = 'SHA256SUMS') {
  const platform = `linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`;
  const args = [dir, version, platform, [kind]].map((v) => JSON.stringify(v)).join(', ');
  const code = `import sys; sys.path.insert(0, ${JSON.stringify(fakes)}); import presets; print(presets.build_mirror_dir(${args}))`;
  const run = spawnSync('python3', ['-c', code], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`the mirror was not built: ${run.stderr}`);
}

/** The fake HTTPS server serving `dir` as the download mirror; its files are read per request. */
async function startMirror(dir, caDir) {
  const child = spawn('python3', [join(fakes, 'serve.py'), '--routes-json', '[]', '--mirror', dir, '--tls', '--ca-out', caDir], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ready = await new Promise((resolveReady, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const nl = out.indexOf('\n');
      if (nl >= 0) resolveReady(JSON.parse(out.slice(0, nl)));
    });
    child.on('exit', (code) => reject(new Error(`the mirror exited (${code})`)));
  });
  return { ...ready, stop: () => child.kill('SIGTERM') };
}

/**
 * Starts an empty mirror and a host (`startHost` with `options`) that finds no agent CLI on its
 * PATH and downloads it only from that mirror. Answers the host, the mirror's folder (for
 * `buildMirror`) and `stop`, which ends the host and the mirror and removes the folder.
 */
export async function startHostWithMirror(startHost, options = {}) {
  const base = mkdtempSync(join(tmpdir(), 'vorrel-mirror-'));
  const dir = join(base, 'mirror');
  mkdirSync(dir, { recursive: true });
  let mirror = null;
  const stopMirror = () => {
    mirror?.stop();
    rmSync(base, { recursive: true, force: true });
  };
  let host;
  try {
    mirror = await startMirror(dir, join(base, 'ca'));
    host = await startHost({
      ...options,
      env: {
        ...options.env,
        PATH: '/usr/bin:/bin',
        VORREL_CLI_ARTIFACT_BUCKET_BASE: mirror.baseUrl,
        VORREL_CLI_DOWNLOAD_SITE_BASE: mirror.baseUrl,
        VORREL_CLI_CA_FILE: mirror.ca,
      },
    });
  } catch (e) {
    stopMirror();
    throw e;
  }
  return {
    host,
    dir,
    stop: async () => {
      try {
        await host.stop();
      } finally {
        stopMirror();
      }
    },
  };
}
