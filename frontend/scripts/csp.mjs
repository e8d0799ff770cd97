// The content security policy the host sends with every page, and the script hash sources it adds.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const LOOPBACK_AND_SCHEMES = [
  "'self'", 'asset:', 'media:', 'http://asset.localhost', 'https://asset.localhost', 'http://media.localhost',
  'https://media.localhost', 'asset://localhost', 'media://localhost', 'http://127.0.0.1:*', 'http://localhost:*',
];

// Outside services; the host's own copy of the policy must use the same names.
export const IMAGE_HOSTS = [
  'https://img.agora-social.com', 'https://files.agora-social.com', 'https://static.agora-social.com',
  'https://video.agora-social.com',
];
export const CONNECT_HOSTS = [
  'https://api.zentari.ai', 'https://zentari.ai', 'https://auth.zentari.ai', 'https://accounts.zentari.ai',
  'https://api.urorazadi.app',
  'https://api.github.com', 'https://github.com', 'https://objects.githubusercontent.com',
  'https://release-assets.githubusercontent.com',
];

export const DIRECTIVES = [
  ['default-src', ["'self'"]],
  ['img-src', [...LOOPBACK_AND_SCHEMES, 'data:', 'blob:', ...IMAGE_HOSTS, 'https:']],
  ['media-src', [...LOOPBACK_AND_SCHEMES, 'blob:']],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['font-src', ["'self'", 'data:']],
  ['script-src', ["'self'"]],
  ['connect-src', ["'self'", 'ipc:', 'http://ipc.localhost', 'https://ipc.localhost', 'http://127.0.0.1:*',
    'http://localhost:*', ...CONNECT_HOSTS, 'ws:', 'wss:']],
  ['frame-src', ["'none'"]],
  ['object-src', ["'none'"]],
  ['base-uri', ["'none'"]],
  ['form-action', ["'none'"]],
];

export const CSP_POLICY = DIRECTIVES.map(([name, sources]) => `${name} ${sources.join(' ')}`).join('; ');

export function hashSource(text) {
  return `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
}

/** The text of each inline script element (no src attribute), byte for byte, in document order. */
export function inlineScripts(html) {
  const scripts = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  for (let m; (m = re.exec(html)); ) if (!/\bsrc\s*=/i.test(m[1])) scripts.push(m[2]);
  return scripts;
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

/** The hash sources of a build folder: every .js/.mjs file, then the inline scripts of index.html. */
export function distHashes(distDir) {
  const files = walk(distDir)
    .filter((p) => /\.(m?js)$/.test(p))
    .map((p) => ({ path: '/' + relative(distDir, p).split(sep).join('/'), source: hashSource(readFileSync(p)) }));
  const page = inlineScripts(readFileSync(join(distDir, 'index.html'), 'utf8')).map(hashSource);
  return { files, page };
}

/** The policy with hash sources added to the script directive only. */
export function policyWithHashes(hashes) {
  return DIRECTIVES.map(([name, sources]) =>
    `${name} ${(name === 'script-src' ? [...sources, ...hashes] : sources).join(' ')}`,
  ).join('; ');
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dist = process.argv[2] ?? new URL('../../dist', import.meta.url).pathname;
  const { files, page } = distHashes(dist);
  console.log(`index.html inline scripts:\n${page.join('\n')}\nscript files: ${files.length}`);
  console.log(`policy:\n${CSP_POLICY}`);
}
