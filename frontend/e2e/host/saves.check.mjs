// The diagnostic saves in a browser on the page server, which has no save dialog: the session's
// diagnostic ZIP, its trace archive and the doctor's support bundle arrive as the browser's
// downloads, each a real archive with its entries; the address a download used serves once.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';
import { chat, seeding } from './seed.mjs';
import { checkNeeding } from './harness.mjs';


const seed = (host) => {
  seeding([chat('s-saves', 'Saves chat', { agentSessionId: 'agent-sv-1' })])(host);
  mkdirSync(join(host.dataRoot, 'logs'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'logs', 'app.log'), 'started\n');
};

// The names of a ZIP archive's entries, from its central directory.
function zipEntries(bytes) {
  const names = [];
  for (let at = bytes.indexOf('PK\x01\x02', 0, 'latin1'); at >= 0; at = bytes.indexOf('PK\x01\x02', at + 4, 'latin1')) {
    const length = bytes.readUInt16LE(at + 28);
    names.push(bytes.subarray(at + 46, at + 46 + length).toString('utf8'));
  }
  return names;
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot }) {
  const check = checkNeeding(run);

  await check('the diagnostic ZIP, the trace and the support bundle arrive as downloads', ['export_session_bundle', 'session_trace_export', 'export_support_bundle'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      const row = page.locator('[data-session-id="s-saves"]');
      await row.waitFor({ timeout: 30_000 });
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      const fromMenu = async (testId) => {
        const arriving = page.waitForEvent('download', { timeout: 60_000 });
        await page.getByTestId(testId).click();
        const download = await arriving;
        const bytes = readFileSync(await download.path());
        await page.getByTestId('session-export-outcome').getByText(`Downloaded as ${download.suggestedFilename()}.`).waitFor({ timeout: 30_000 });
        return { download, bytes };
      };

      const bundle = await fromMenu('session-export-bundle');
      expectEqual(/^vorrel-app-session-s-saves\.zip$/.test(bundle.download.suggestedFilename()), true, `the ZIP's name (${bundle.download.suggestedFilename()})`);
      expectEqual(bundle.bytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'a ZIP archive arrived');
      const bundleEntries = zipEntries(bundle.bytes);
      for (const entry of ['README.txt', 'host/session_meta.json', 'logs/app.log', 'meta.json']) {
        expectEqual(bundleEntries.includes(entry), true, `the ZIP holds ${entry} (${bundleEntries.join(', ')})`);
      }
      const used = new URL(bundle.download.url());
      expectEqual(used.pathname.startsWith('/__vorrel/download/'), true, 'the page server served it');
      expectEqual((await page.request.get(used.href)).status(), 404, 'the address serves once');

      const trace = await fromMenu('session-export-trace');
      expectEqual(trace.download.suggestedFilename(), 'vorrel-trace-agent-sv.tar.gz', "the trace's name");
      expectEqual(trace.bytes.subarray(0, 2).toString('hex'), '1f8b', 'a gzip archive arrived');
      const tar = gunzipSync(trace.bytes);
      expectEqual(tar.subarray(0, 100).toString('utf8').replace(/\0+$/, ''), 'trace/agent-sv-1.json', 'the trace holds the session');
      const traceRun = host.transcript().find((r) => r.event === 'start' && r.argv?.[0] === 'trace');
      expectEqual(traceRun.argv.slice(0, 3), ['trace', 'agent-sv-1', '--local'], 'the trace stays local');

      await page.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      await page.getByTestId('doctor-check-cli').waitFor({ timeout: 30_000 });
      const arriving = page.waitForEvent('download', { timeout: 60_000 });
      await page.getByTestId('doctor-bundle').click();
      const support = await arriving;
      const supportBytes = readFileSync(await support.path());
      await page.getByTestId('doctor-bundle-outcome').getByText(`Downloaded as ${support.suggestedFilename()}.`).waitFor({ timeout: 30_000 });
      expectEqual(/^vorrel-app-support-\d{8}-\d{6}\.zip$/.test(support.suggestedFilename()), true, `the bundle's name (${support.suggestedFilename()})`);
      const supportEntries = zipEntries(supportBytes);
      for (const entry of ['README.txt', 'doctor.json', 'meta.json', 'logs/app.log']) {
        expectEqual(supportEntries.includes(entry), true, `the bundle holds ${entry} (${supportEntries.join(', ')})`);
      }
      await shot(page, 'saves-support-bundle');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
