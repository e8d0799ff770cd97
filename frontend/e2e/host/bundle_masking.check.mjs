// The session's diagnostic ZIP against the real host, when the agent's failure quotes the API keys
// the user saved: the chat shows the failure, the ZIP the user downloads to send for help holds
// the process snapshot with the keys masked, as every other entry is, and the host's own log
// never holds them, neither the key saved before the start nor the one saved while it runs.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { chat, readySettings, seeding } from './seed.mjs';
import { checkNeeding } from './harness.mjs';

const KEY = 'official-key-5551234567';
// Of no known key shape: only its value can tell it is one.
const RELAY_KEY = 'relaykey7Q2w9E4r6T8y';

// The entries of a ZIP archive by name, each inflated, read through its central directory.
function zipTexts(bytes) {
  const out = new Map();
  for (let at = bytes.indexOf('PK\x01\x02', 0, 'latin1'); at >= 0; at = bytes.indexOf('PK\x01\x02', at + 4, 'latin1')) {
    const method = bytes.readUInt16LE(at + 10);
    const size = bytes.readUInt32LE(at + 20);
    const nameLength = bytes.readUInt16LE(at + 28);
    const local = bytes.readUInt32LE(at + 42);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const raw = bytes.subarray(start, start + size);
    out.set(name, (method === 8 ? inflateRawSync(raw) : raw).toString('utf8'));
  }
  return out;
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check("the diagnostic ZIP masks a key the agent's failure quotes (German)", ['export_session_bundle'], async () => {
    const scenario = { steps: [{ expect: 'initialize', noReply: true }, { stderr: `fatal: the relay refused the key ${KEY} and ${RELAY_KEY}` }, { sleep: 0.5 }, { exit: 2 }] };
    const host = await startHost({
      settings: { ...readySettings, locale: 'de' },
      scenario,
      prepare: (h) => {
        seeding([chat('s-fail', 'Failing chat')])(h);
        writeFileSync(join(h.dataRoot, 'secrets.json'), JSON.stringify({ officialApiKey: KEY }), { mode: 0o600 });
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await invoke('secrets_set', { relayApiKey: RELAY_KEY });
      await invoke('session_connect', { sessionId: 's-fail' }).catch(() => null);
      const state = await waitFor(async () => {
        const now = await invoke('session_get_state');
        return now.lastError ? now : null;
      }, { ms: 30_000, what: 'the failed start' });
      expectEqual(state.lastError.message.includes(KEY), true, `the failure quotes the key: ${state.lastError.message}`);
      await waitFor(() => host.log().includes('acp_stderr: fatal: the relay refused the key'), { what: "the agent's line in the log" });
      for (const [where, text] of [['app.log', host.log()], ['the standard error', host.output()]]) {
        for (const key of [KEY, RELAY_KEY]) expectEqual(text.includes(key), false, `${where} holds no saved key`);
        expectEqual(text.includes('refused the key [REDACTED] and [REDACTED]'), true, `${where} says what the agent said, masked`);
      }

      const row = page.locator('[data-session-id="s-fail"]');
      await row.waitFor({ timeout: 30_000 });
      await row.hover();
      await row.getByRole('button', { name: 'Sitzungsaktionen' }).click();
      const arriving = page.waitForEvent('download', { timeout: 60_000 });
      await page.getByTestId('session-export-bundle').click();
      const download = await arriving;
      const entries = zipTexts(readFileSync(await download.path()));
      const runtime = entries.get('host/runtime.json');
      expectEqual(typeof runtime, 'string', `the ZIP holds the process snapshot (${[...entries.keys()].join(', ')})`);
      expectEqual(JSON.parse(runtime).lastError.message.includes('[REDACTED]'), true, `the key masked: ${runtime}`);
      for (const [name, text] of entries) {
        for (const key of [KEY, RELAY_KEY]) expectEqual(text.includes(key), false, `${name} holds no key`);
      }
      await shot(page, 'bundle-masked-de');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
