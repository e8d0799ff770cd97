// The native page of the side browser follows its panel: with a page loaded, opening Evidence
// beside it moves the panel's box (or lays Evidence over it on a narrower window), and the view
// the host draws over the whole page goes with the box, or out of sight while the box is
// covered; closing Evidence brings it back onto the box. The headless shell plays the views
// through its control channel and reports where each one lies.
import { createServer } from 'node:http';
import { control, hostSocket } from './harness.mjs';
import { chat, readySettings, seeding } from './seed.mjs';

function startSite() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Notes</title><p>Version 2 ships today.</p>');
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

/** Where the view's box lies in the page, and whether anything of the page is drawn over its middle. */
function boxNow(page) {
  return page.evaluate(() => {
    const el = document.querySelector('[data-testid="side-browser-view"]');
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height), covered: !!hit && hit !== el && !el.contains(hit) };
  });
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  for (const [width, height] of [
    [1600, 900],
    [1100, 800],
  ]) {
    await check(`side browser: in French, the native page follows its panel when Evidence opens and closes (${width}x${height})`, async () => {
      const site = await startSite();
      const socket = hostSocket('sbf');
      const host = await startHost({
        prepare: seeding([chat('s-web', 'Discussion web')]),
        settings: { ...readySettings, locale: 'fr' },
        env: { VORREL_CONTROL_SOCKET: socket },
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: { width, height }, locale: 'fr-FR' });
        await page.getByTestId('sidebar').getByRole('button', { name: 'Discussion web' }).click();
        // the git panel, open by itself on a wide window, stays out of this
        const git = page.getByTestId('git-toggle');
        if ((await git.count()) > 0 && (await git.getAttribute('aria-expanded')) === 'true') await git.click();
        const panel = page.getByTestId('side-browser');
        await panel.getByTestId('side-browser-toggle').click();
        const url = `${site.base}/notes`;
        await panel.getByTestId('side-browser-address').fill(url);
        await panel.getByRole('button', { name: 'Aller', exact: true }).click();
        await panel.getByTestId('side-browser-state').getByText(`${url} chargée`).waitFor({ timeout: 15_000 });
        const views = async () => (await control(socket, { query: 'webviews' })).filter((v) => v.url === url);
        /** The view where the box is (or out of the window while the box is covered), once it has settled there. */
        const followed = async (what) =>
          waitFor(
            async () => {
              const [view] = await views();
              const box = await boxNow(page);
              if (!view) return null;
              if (box.covered) return view.x >= width ? { view, box } : null;
              const on = ['x', 'y', 'width', 'height'].every((k) => Math.abs(view[k] - box[k]) <= 1);
              return on ? { view, box } : null;
            },
            { what },
          ).catch(async (e) => {
            throw new Error(`${e.message}, ${what}: ${JSON.stringify({ views: await views(), box: await boxNow(page) })}`);
          });
        const before = await followed('the view on its box');
        expectEqual(before.box.covered, false, 'nothing over the box before Evidence opens');

        await page.getByTestId('evidence-toggle').click();
        await waitFor(async () => (await page.getByTestId('evidence-toggle').getAttribute('aria-expanded')) === 'true', { what: 'Evidence open' });
        // the box moved or is covered: either way the view must not stay where it was
        await waitFor(async () => {
          const box = await boxNow(page);
          return box.covered || box.x !== before.box.x || box.width !== before.box.width;
        }, { what: 'the box moved or covered by Evidence' });
        const beside = await followed('the view following its box with Evidence open');
        await shot(page, `side-browser-follow-evidence-${width}`);
        expectEqual(beside.view.x === before.view.x && beside.view.width === before.view.width, false, `the view left its old place: ${JSON.stringify({ before: before.view, beside: beside.view })}`);

        await page.getByTestId('evidence-toggle').click();
        const back = await followed('the view back on its box once Evidence closed');
        expectEqual(back.box.covered, false, 'nothing over the box once Evidence closed');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        site.close();
      }
    });
  }
}
