// What a phone on the mirror link gets of the host's files: the image attached to a chat loads
// through the mirror's token (a media path without it, or outside the app's folders, is refused);
// the chat's diagnostic ZIP and trace, the doctor's support bundle, the reliability centre's
// bundle and the audit ledger's export (its lines listed there too) arrive as the phone browser's downloads, each address
// served once. On the page server the reliability centre's bundle and the ledger export download
// the same way.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, seeding } from './seed.mjs';
import { checkNeeding, outsideFolder } from './harness.mjs';
import { rgbPng } from './png.mjs';

const LEDGER_LINE = { ts: NOW, sessionId: 's-files', toolName: 'Bash', event: 'tool_start', summary: 'ran the build' };

/** An RGB PNG of colour bands, so that it shows in a screenshot. */
function png(width, height) {
  return rgbPng(width, height, (x) => (x < width / 3 ? [230, 60, 40] : x < (2 * width) / 3 ? [40, 170, 80] : [40, 90, 220]));
}

// A chat whose message carries an image in the app's attachment folder, and a ledger line.
const seed = (host) => {
  seeding([chat('s-files', 'Files chat', { agentSessionId: 'agent-mf-1' })])(host);
  const image = join(host.dataRoot, 'attachments', 'paste', 'bands.png');
  mkdirSync(join(host.dataRoot, 'attachments', 'paste'), { recursive: true });
  writeFileSync(image, png(320, 160));
  const messages = [
    { id: 'u1', role: 'user', content: 'what is in this picture?', thought: null, createdAt: NOW, isError: false, attachments: [{ path: image, name: 'bands.png', isDir: false }] },
    { id: 'a1', role: 'assistant', content: 'Three colour bands.', thought: null, createdAt: NOW, isError: false },
  ];
  mkdirSync(join(host.dataRoot, 'sessions', 's-files'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-files', 'messages.json'), JSON.stringify(messages));
  mkdirSync(join(host.dataRoot, 'audit'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'audit', 'tool_ledger.jsonl'), `${JSON.stringify(LEDGER_LINE)}\n`);
  mkdirSync(join(host.dataRoot, 'logs'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'logs', 'app.log'), 'started\n');
};

const stalls = (page) =>
  page.evaluate(() => {
    localStorage.setItem('vorrel.stallHistory', JSON.stringify([{ kind: 'stall', sessionId: 's-files', seconds: 95, at: Date.now() - 30_000 }]));
    window.dispatchEvent(new Event('vorrel-stall-history-change'));
  });

export default async function ({ check: run, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  const check = checkNeeding(run);
  const loaded = (img) => img.evaluate((el) => el.complete && el.naturalWidth > 0);

  // A download started by clicking `testId` in `scope`: its bytes, its name and the path it used.
  const downloaded = async (page, scope, testId) => {
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60_000 }), scope.getByTestId(testId).click()]);
    return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()), url: new URL(download.url()) };
  };

  await check('mirror: the phone shows an attachment and gets the host’s saves as downloads', ['mirror_start', 'export_session_bundle', 'session_trace_export', 'export_support_bundle', 'audit_ledger_export'], async () => {
    const host = await startHost({ prepare: seed, env: { VORREL_MIRROR_NO_TUNNEL: '1' } });
    // an image outside every folder the app allows (the temporary folder is one of them)
    const elsewhere = outsideFolder('vorrel-mirror-files-');
    writeFileSync(join(elsewhere, 'private.png'), png(8, 8));
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const started = await invoke('mirror_start');
      const token = started.token;
      const origin = `http://127.0.0.1:${started.localPort}`;
      const base = `/t/${token}`;

      phoneContext = await browser.newContext({ viewport: { width: 420, height: 800 }, acceptDownloads: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`${origin}${base}/`);
      await phone.getByTestId('drawer-toggle').click();
      const row = phone.locator('.session-row[data-session-id="s-files"]');
      await row.locator('.session-item').click();
      const image = phone.getByTestId('transcript').getByTestId('message-image').first();
      await image.waitFor({ timeout: 20_000 });
      await waitFor(() => loaded(image), { what: 'the attachment image to load on the phone' });
      const src = await image.getAttribute('src');
      expectEqual(src.startsWith(`${base}/__vorrel/media/`), true, `the image comes through the mirror's token (${src})`);
      await shot(phone, 'mirror-attachment');

      const status = (path) => phone.evaluate((u) => fetch(u).then((r) => r.status), path);
      expectEqual(await status(src.slice(base.length)), 401, 'the media path without the token');
      const outside = encodeURIComponent(join(elsewhere, 'private.png'));
      expectEqual(await status(`${base}/__vorrel/media/${outside}`), 403, 'a file outside the app’s folders');

      // The chat's menu: its diagnostic ZIP and its trace.
      await phone.getByTestId('drawer-toggle').click();
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      const zip = await downloaded(phone, phone, 'session-export-bundle');
      await phone.getByTestId('session-export-outcome').getByText(`Downloaded as ${zip.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(zip.name, 'vorrel-app-session-s-files.zip', 'the ZIP’s name');
      expectEqual(zip.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'a ZIP archive arrived');
      expectEqual(zip.url.pathname.startsWith(`${base}/__vorrel/download/`), true, `the mirror served it behind its token (${zip.url.pathname})`);
      expectEqual((await phoneContext.request.get(zip.url.href)).status(), 404, 'the address serves once');
      const trace = await downloaded(phone, phone, 'session-export-trace');
      expectEqual(trace.name, 'vorrel-trace-agent-mf.tar.gz', 'the trace’s name');
      expectEqual(trace.bytes.subarray(0, 2).toString('hex'), '1f8b', 'a gzip archive arrived');

      // The doctor's support bundle and the audit ledger's export; choosing the chat closes the drawer.
      await phone.keyboard.press('Escape');
      await row.locator('.session-item').click();
      await phone.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      const support = await downloaded(phone, phone, 'doctor-bundle');
      await phone.getByTestId('doctor-bundle-outcome').getByText(`Downloaded as ${support.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(/^vorrel-app-support-\d{8}-\d{6}\.zip$/.test(support.name), true, `the bundle’s name (${support.name})`);
      expectEqual(support.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'the support bundle is a ZIP');
      await phone.getByTestId('doctor-tab-ledger').click();
      await phone.getByTestId('ledger-row').getByText(LEDGER_LINE.summary).waitFor({ timeout: 20_000 });
      const ledger = await downloaded(phone, phone, 'ledger-export');
      await phone.getByTestId('ledger-notice').getByText(`Downloaded as ${ledger.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(JSON.parse(ledger.bytes.toString('utf8').split('\n')[0]).summary, LEDGER_LINE.summary, 'the ledger’s line');
      await shot(phone, 'mirror-ledger-export');

      // The reliability centre's bundle.
      await phone.evaluate(() => {
        window.location.hash = '';
      });
      await stalls(phone);
      await phone.getByTestId('ops-entry').click();
      await phone.getByTestId('ops-modal').getByTestId('ops-reliability').click();
      const centre = phone.getByTestId('reliability-center');
      await centre.waitFor();
      const centreBundle = await downloaded(phone, centre, 'reliability-bundle');
      await centre.getByTestId('reliability-bundle-outcome').getByText(`Downloaded as ${centreBundle.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(centreBundle.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'the centre’s bundle is a ZIP');
      await shot(phone, 'mirror-reliability-bundle');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
      rmSync(elsewhere, { recursive: true, force: true });
    }
  });

  await check('the reliability centre’s bundle and the ledger export download on the page server', ['export_support_bundle', 'audit_ledger_export'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await stalls(page);
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-modal').getByTestId('ops-reliability').click();
      const centre = page.getByTestId('reliability-center');
      await centre.waitFor();
      const bundle = await downloaded(page, centre, 'reliability-bundle');
      await centre.getByTestId('reliability-bundle-outcome').getByText(`Downloaded as ${bundle.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(bundle.url.pathname.startsWith('/__vorrel/download/'), true, 'the page server served the bundle');
      expectEqual(bundle.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'the bundle is a ZIP');
      const ledger = await downloaded(page, centre, 'ledger-export');
      await centre.getByTestId('ledger-notice').getByText(`Downloaded as ${ledger.name}.`).waitFor({ timeout: 30_000 });
      expectEqual(/^vorrel-app-audit-ledger-\d{8}-\d{6}\.jsonl$/.test(ledger.name), true, `the export’s name (${ledger.name})`);
      expectEqual(JSON.parse(ledger.bytes.toString('utf8').split('\n')[0]).summary, LEDGER_LINE.summary, 'the ledger’s line');
      await shot(page, 'page-reliability-downloads');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
