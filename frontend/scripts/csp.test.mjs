import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CSP_POLICY, DIRECTIVES, hashSource, inlineScripts, policyWithHashes } from './csp.mjs';

const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');

describe('entry document', () => {
  it('has exactly three inline scripts: first in head, before the entry module, and in the body', () => {
    expect(inlineScripts(html)).toHaveLength(3);
    expect(html).toMatch(/<head>\s*<script>\(function\(\)\{try\{var h=location\.hash/);
    const order = ['<script>', '<meta charset', '<link rel="icon"', '<meta name="viewport"', '<title>', '<style>',
      '<script>(function(){try{var d=', '<script type="module"', '</head>', '<div id="root">', '<script>(function(){try{var n='];
    const positions = order.map((s) => html.indexOf(s));
    expect(positions.every((p) => p >= 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
  });

  it('makes hash sources of 53 characters', () => {
    for (const script of inlineScripts(html)) expect(hashSource(script)).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
  });
});

describe('policy', () => {
  it('has the eleven directives and adds hashes to the script directive alone', () => {
    expect(DIRECTIVES.map(([n]) => n)).toEqual(['default-src', 'img-src', 'media-src', 'style-src', 'font-src',
      'script-src', 'connect-src', 'frame-src', 'object-src', 'base-uri', 'form-action']);
    const withHashes = policyWithHashes(["'sha256-x'"]);
    expect(withHashes).toContain("script-src 'self' 'sha256-x'; connect-src");
    expect(withHashes).toContain("style-src 'self' 'unsafe-inline'; font-src");
    expect(CSP_POLICY.split('; ')).toHaveLength(11);
    expect(CSP_POLICY).toMatch(/img-src .* blob: (https:\/\/\S+ ){4}https:;/);
  });
});
