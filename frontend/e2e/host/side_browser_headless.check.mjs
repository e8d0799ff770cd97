// The side browser of the app run without a display: nothing there can show a page, so the pane
// says so and offers the page to the user's own browser, instead of a blank box and tools that
// wait out their time. Where a driver plays the views, the view lies on its box and keeps its page
// across a visit to Settings.
import { createServer } from 'node:http';
import { control, hostSocket, waitFor } from './harness.mjs';
import { chat, readySettings, seeding } from './seed.mjs';

function startSite() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Notes</title><p>Version 2 ships today.</p>');
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => done({ base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })),
  );
}

const WINDOW = { width: 1280, height: 800 };

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  for (const [width, height] of [
    [1440, 900],
    [800, 700],
    [420, 800],
  ]) {
    await check(`side browser headless: the pane says plainly that no page can be shown here (${width}x${height})`, async () => {
      const site = await startSite();
      const host = await startHost({ prepare: seeding([chat('s-web', 'Web chat')]) });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: { width, height } });
        // Below 720 px the sidebar is a drawer behind its button.
        if (width < 720) await page.getByTestId('drawer-toggle').click();
        await page.getByTestId('sidebar').getByRole('button', { name: 'Web chat' }).click();
        const panel = page.getByTestId('side-browser');
        await panel.getByTestId('side-browser-toggle').click();
        await panel.getByTestId('side-browser-address').fill(`${site.base}/notes`);
        await panel.getByRole('button', { name: 'Go' }).click();
        const state = panel.getByTestId('side-browser-state');
        await state.getByText('No web view here', { exact: false }).waitFor({ timeout: 10_000 });
        expectEqual(
          (await state.innerText()).includes('Open the page in your own browser'),
          true,
          `the pane says what to do: ${await state.innerText()}`,
        );
        const outside = panel.getByTestId('side-browser-open-outside');
        expectEqual(await outside.getAttribute('href'), `${site.base}/notes`, 'the page offered to the own browser');
        expectEqual(await outside.getAttribute('rel'), 'noopener noreferrer', 'the link opens apart from the app');
        expectEqual(await panel.getByTestId('side-browser-tools').count(), 0, 'no tools that cannot answer');
        expectEqual(await panel.getByTestId('side-browser-view').isVisible(), false, 'no blank view');
        expectEqual(await panel.getByText(/^Loaded /).count(), 0, 'no claim of a loaded page');
        // the text wraps inside its pane (where the pane itself lies is the workbench's layout)
        const box = await state.boundingBox();
        const pane = await panel.boundingBox();
        expectEqual(
          box !== null && pane !== null && box.x >= pane.x - 1 && box.x + box.width <= pane.x + pane.width + 1 && box.height > 20,
          true,
          `the text wraps within its pane: ${JSON.stringify({ box, pane })}`,
        );
        await shot(page, `side-browser-headless-${width}`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
        site.close();
      }
    });
  }

  // Where a driver plays the views (the control channel), the native view lies on its box, below
  // the tools that come with it.
  for (const [width, height] of [
    [1440, 900],
    [800, 700],
  ]) {
    await check(`side browser: the native view lies on its box, below its tools (${width}x${height})`, async () => {
      const site = await startSite();
      const socket = hostSocket('sbh');
      const host = await startHost({ prepare: seeding([chat('s-web', 'Web chat')]), env: { VORREL_CONTROL_SOCKET: socket } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: { width, height } });
        await page.getByTestId('sidebar').getByRole('button', { name: 'Web chat' }).click();
        const panel = page.getByTestId('side-browser');
        await panel.getByTestId('side-browser-toggle').click();
        await panel.getByTestId('side-browser-address').fill(`${site.base}/notes`);
        await panel.getByRole('button', { name: 'Go' }).click();
        await panel.getByTestId('side-browser-tools').waitFor();
        const placed = async () => {
          const [view] = await control(socket, { query: 'webviews' });
          const box = await panel.getByTestId('side-browser-view').boundingBox();
          return view && box && Math.abs(view.y - Math.round(box.y)) <= 1 && Math.abs(view.height - Math.round(box.height)) <= 1 ? { view, box } : null;
        };
        const first = await waitFor(placed, { what: 'the view on its box below the tools' });
        const tools = await panel.getByTestId('side-browser-tools').boundingBox();
        expectEqual(first.view.y >= Math.round(tools.y + tools.height) - 1, true, `the view below the tools: ${JSON.stringify({ view: first.view, tools })}`);
        await shot(page, `side-browser-placed-${width}`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
        site.close();
      }
    });
  }

  // Settings open over the chat: the page the side browser shows is still there when they close,
  // as it is after the palette or Operations, instead of "No page open." and a closed view.
  await check('side browser: in French, the page it shows outlasts a visit to Settings', async () => {
    const site = await startSite();
    // a driver of the views (the control channel) makes the headless shell show them, as GTK does
    const socket = hostSocket('sbs');
    const host = await startHost({
      prepare: seeding([chat('s-web', 'Discussion web')]),
      settings: { ...readySettings, locale: 'fr' },
      env: { VORREL_CONTROL_SOCKET: socket },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WINDOW, locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Discussion web' }).click();
      const panel = page.getByTestId('side-browser');
      await panel.getByTestId('side-browser-toggle').click();
      const url = `${site.base}/notes`;
      await panel.getByTestId('side-browser-address').fill(url);
      await panel.getByRole('button', { name: 'Aller', exact: true }).click();
      const state = panel.getByTestId('side-browser-state');
      await state.getByText(`${url} chargée`).waitFor({ timeout: 15_000 });
      const views = () => control(socket, { query: 'webviews' });
      expectEqual((await views()).map((v) => v.url), [url], 'the side view before Settings');

      await page.getByTestId('sidebar').getByRole('button', { name: 'Paramètres', exact: true }).click();
      await page.getByTestId('settings-overlay').waitFor();
      // the native view, drawn over the whole page, steps aside while Settings lie over its box
      await waitFor(
        async () => {
          const shown = await views();
          return (shown.length === 1 && shown[0].x >= WINDOW.width) || null;
        },
        { what: 'the side view out of the way of Settings' },
      );
      await shot(page, 'side-browser-under-settings-fr');
      await page.keyboard.press('Escape');
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });

      await shot(page, 'side-browser-after-settings-fr');
      expectEqual(await state.innerText(), `${url} chargée`, 'the side browser after Settings');
      // the view's box is sent again once the panel has laid itself out
      await waitFor(
        async () => {
          const [view] = await views();
          return (view?.url === url && view.x < WINDOW.width) || null;
        },
        { what: 'the side view back on its box after Settings' },
      );
      expectEqual(await panel.getByTestId('side-browser-address').inputValue(), url, 'the address after Settings');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      site.close();
    }
  });
}
