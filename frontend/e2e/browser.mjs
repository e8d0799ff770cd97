// Which Chromium the browser checks drive. Debian's chromium-headless-shell is Chromium's own
// headless build: the same engine without the desktop browser around it, and about a third less
// CPU a check than the full browser in headless mode. The full browser stands in where the shell
// is not installed, and CHROMIUM_PATH names another one for every check.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// Playwright's driver, required rather than imported: imported as an ES module, node first scans
// its whole CommonJS bundle for the names it exports, about a third of a CPU-second in every
// process that starts a browser (each check file is one).
export const { chromium } = createRequire(import.meta.url)('playwright-core');

const SHELL = '/usr/bin/chromium-headless-shell';

/** The full browser: for checks of what only it does (asking for the microphone). */
export const fullChromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

/** The browser of every other check. */
export const checkBrowserPath = process.env.CHROMIUM_PATH ?? (existsSync(SHELL) ? SHELL : fullChromiumPath);

/**
 * Where the checks keep their screenshots: the folder VORREL_E2E_ARTIFACTS names (`make test`
 * names one below its build folder, wherever that lies), else build/e2e-artifacts of the checkout.
 */
export const artifactsDir =
  process.env.VORREL_E2E_ARTIFACTS || fileURLToPath(new URL('../../build/e2e-artifacts', import.meta.url));

/**
 * Settles once `count()` (the frames a page sent its host, say) has stayed the same for
 * `quietMs`, at most `atMostMs` after the call; answers the count then. The workbench holds the
 * calls no first view waits for until its start has settled, up to half a second after its first
 * paint: a check that counts the page's calls from a point on counts from after them.
 */
export async function countWhenQuiet(count, quietMs = 800, atMostMs = 10_000) {
  let seen = count();
  for (let quietSince = Date.now(), until = Date.now() + atMostMs; Date.now() - quietSince < quietMs && Date.now() < until; ) {
    await new Promise((r) => setTimeout(r, 50));
    if (count() !== seen) [seen, quietSince] = [count(), Date.now()];
  }
  return seen;
}
