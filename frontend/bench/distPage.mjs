// Serves a front end built in this tree (`npm run build` -> dist/) through a host built from
// another: the host's page is taken as it serves it (the transport element it puts in, its
// headers and policy), with the module and style tags of the built page in place of its own, and
// every file of the built page's folder is answered from that folder. A change to the page is
// then measured or checked without building the host again.
//
//   await servePageFrom(context, '/path/to/dist')   before the context's first page
//
// For programs that launch their own browser (the host checks), `node --import
// ./bench/distPage.mjs <program>` with VORREL_PAGE_DIST=<folder> does it for every context.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.json': 'application/json',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.wasm': 'application/wasm',
};

/** The tags of a page that load its built files (modules, preloads, style sheets). */
const ASSET_TAG = /[ \t]*<(?:script type="module"[^>]*><\/script>|link rel="(?:stylesheet|modulepreload)"[^>]*>)\n?/g;

/** `page` with the asset tags of `built` in place of its own. */
export function withBuiltTags(page, built) {
  const tags = built.match(ASSET_TAG) ?? [];
  let placed = false;
  return page.replace(ASSET_TAG, () => {
    if (placed) return '';
    placed = true;
    return tags.join('');
  });
}

/**
 * The browser's arguments for a page served this way: a document answered through a route has
 * no address of its own, and Chromium's local network checks would refuse its socket to the host.
 */
export const DIST_BROWSER_ARGS = ['--disable-features=LocalNetworkAccessChecks'];

export async function servePageFrom(context, dir) {
  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  await context.route(/^http:\/\/127\.0\.0\.1:\d+\//, async (route) => {
    const url = new URL(route.request().url());
    const path = normalize(decodeURIComponent(url.pathname));
    if (path === '/' || path === '/index.html') {
      const response = await route.fetch();
      const type = response.headers()['content-type'] ?? '';
      if (!type.startsWith('text/html')) return route.fulfill({ response });
      return route.fulfill({ response, body: withBuiltTags(await response.text(), html) });
    }
    const file = join(dir, path);
    if (path.startsWith('/assets/') && existsSync(file) && statSync(file).isFile()) {
      return route.fulfill({
        status: 200,
        headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' },
        body: readFileSync(file),
      });
    }
    return route.fallback();
  });
}

// as a preload: every browser context of the program serves the page from VORREL_PAGE_DIST
const preloaded = process.env.VORREL_PAGE_DIST;
if (preloaded) {
  const { chromium } = await import('playwright-core');
  const launch = chromium.launch.bind(chromium);
  chromium.launch = async (options = {}) => {
    const browser = await launch({ ...options, args: [...(options.args ?? []), ...DIST_BROWSER_ARGS] });
    const newContext = browser.newContext.bind(browser);
    browser.newContext = async (...options) => {
      const context = await newContext(...options);
      await servePageFrom(context, preloaded);
      return context;
    };
    return browser;
  };
}
