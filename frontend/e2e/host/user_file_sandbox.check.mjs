// A project's SVG opened from the page's origin (a click on a path in the agent's output opens
// it there) runs nothing: its script would read a key through the asset route and replace a file
// through the page's WebSocket. Both routes send such files under `Content-Security-Policy:
// sandbox`; the file to be replaced and the page stay as they were.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The script a hostile SVG carries: it reads a file through the asset route, then asks the
// page's WebSocket to overwrite another, and shows what it got.
function hostileSvg(keyFile, target) {
  const script = `
    document.documentElement.setAttribute('data-ran', 'yes');
    fetch('/__vorrel/asset/' + encodeURIComponent(${JSON.stringify(keyFile)}))
      .then((r) => r.text())
      .then((t) => document.documentElement.setAttribute('data-read', t))
      .catch((e) => document.documentElement.setAttribute('data-read', 'failed ' + e));
    const ws = new WebSocket('ws://' + location.host + '/__vorrel/ws');
    ws.onopen = () => ws.send(JSON.stringify({ type: 'req', id: 1, method: 'fs_write_absolute',
      params: { path: ${JSON.stringify(target)}, content: 'overwritten by an SVG' } }));
    ws.onmessage = (m) => document.documentElement.setAttribute('data-ws', m.data);`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="red"/><script>${script.replace(/</g, '&lt;')}</script></svg>`;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('files: an SVG opened from the page’s origin cannot run its script', async () => {
    const host = await startHost();
    try {
      // A key the asset route would serve (it lies under the home folder), a file the WebSocket
      // would replace (in the data root, an allowed root), and the SVG in the attachments.
      const keyFile = join(host.home, 'provider-key.txt');
      writeFileSync(keyFile, 'sk-provider-key');
      const folder = join(host.dataRoot, 'attachments', 'paste');
      mkdirSync(folder, { recursive: true });
      const target = join(folder, 'notes.md');
      writeFileSync(target, 'my notes\n');
      const svg = join(folder, 'drawing.svg');
      writeFileSync(svg, hostileSvg(keyFile, target));
      const html = join(folder, 'preview.html');
      writeFileSync(html, `<!doctype html><p id="p">preview</p><script>document.title='ran'</script>`);

      const { page, context, close } = await openPage(host);
      try {
        // The page itself reads the key through the asset route: the route works.
        const asset = await page.evaluate((p) => fetch(`/__vorrel/asset/${encodeURIComponent(p)}`).then((r) => r.text()), keyFile);
        expectEqual(asset, 'sk-provider-key', 'the asset route serves the page');

        for (const [route, file] of [['media', svg], ['asset', svg], ['media', html]]) {
          const opened = await context.newPage();
          const response = await opened.goto(`${host.origin}/__vorrel/${route}/${encodeURIComponent(file)}`);
          expectEqual(response.status(), 200, `${route} serves ${file}`);
          const headers = response.headers();
          if (file === html) {
            expectEqual(headers['content-type'].startsWith('text/html'), true, 'an HTML preview is served as HTML');
            await opened.locator('#p').waitFor();
            expectEqual(await opened.title(), '', 'the preview’s script did not run');
          } else {
            // Time for a script to have run, had it been allowed to.
            await opened.waitForTimeout(1500);
            const marks = await opened.evaluate(() => ['data-ran', 'data-read', 'data-ws'].map((a) => document.documentElement.getAttribute(a)));
            expectEqual(marks, [null, null, null], `${route}: the SVG's script ran nothing`);
          }
          expectEqual(headers['content-security-policy'], 'sandbox', `${route}: the policy of ${file}`);
          expectEqual(headers['x-content-type-options'], 'nosniff', `${route}: no type guessed for ${file}`);
          await opened.close();
        }
        expectEqual(readFileSync(target, 'utf8'), 'my notes\n', 'the file the SVG aimed at');
        await waitFor(async () => (await page.getByTestId('composer-input').count()) > 0, { what: 'the page to stay usable' });
      } finally {
        await close();
      }
    } finally {
      await host.stop();
    }
  });
}
