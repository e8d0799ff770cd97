// Bringing the sister app's relay into this one against the real host, as a user who set a relay
// up already would try it: a sister config with blank entries keeps the key that is stored, and a
// config with nothing to take says so instead of reporting an import.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { checkNeeding, shownWhole } from './harness.mjs';

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('config import: blank entries keep the stored relay key, an empty config imports nothing (French, phone)', ['import_tamsel_config', 'secrets_get_masked'], async () => {
    const host = await startHost({
      settings: { locale: 'fr', onboardingDone: true },
      prepare: (h) => {
        writeFileSync(join(h.dataRoot, 'secrets.json'), JSON.stringify({ relayApiKey: 'rk-stored-0123456789', relayBaseUrl: 'https://old.example/v1' }), { mode: 0o600 });
        mkdirSync(join(h.home, '.tamsel'), { recursive: true });
      },
    });
    const config = join(host.home, '.tamsel', 'config.json');
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'fr-FR' });
      await page.evaluate(() => (window.location.hash = '#/doctor'));
      await page.getByTestId('doctor-view').waitFor();
      const importButton = page.getByTestId('doctor-import-tamsel');
      const outcome = page.getByTestId('doctor-import-outcome');

      // A key left blank in the sister app: the address comes over, the stored key stays.
      writeFileSync(config, JSON.stringify({ apiKey: '', baseUrl: 'https://new.example/v1' }));
      await importButton.click();
      await outcome.waitFor();
      expectEqual(await outcome.getAttribute('role'), 'status', 'the import went through');
      const masked = await invoke('secrets_get_masked');
      expectEqual(masked.hasRelayKey, true, 'the stored relay key is kept');
      // The import stores the relay secrets. The address in force is the relay provider's once the
      // host has made one from the stored secrets (at its start, racing this click), so the stored
      // secrets are read here.
      const stored = JSON.parse(readFileSync(join(host.dataRoot, 'secrets.json'), 'utf8'));
      expectEqual(stored.relayBaseUrl, 'https://new.example/v1', 'the address is imported');
      expectEqual(stored.relayApiKey, 'rk-stored-0123456789', 'the stored key is the one kept');

      // Nothing to take: the user is told, not shown an import.
      writeFileSync(config, JSON.stringify({ apiKey: '  ', baseUrl: '' }));
      await importButton.click();
      await waitFor(async () => (await outcome.getAttribute('role')) === 'alert', { what: 'the refusal' });
      await shownWhole(outcome, `tamsel config holds no relay key or address: ${config}`, { exact: true });
      expectEqual((await invoke('secrets_get_masked')).hasRelayKey, true, 'still the stored key');
      await shot(page, 'config-import-nothing-fr-phone');

      // A sister config cut short inside its key: refused, and the key is not shown.
      writeFileSync(config, '{"apiKey": "tk-live-4f1c9a7e2b6d8035');
      await importButton.click();
      await waitFor(async () => ((await outcome.textContent()) ?? '').includes('parse error'), { what: 'the reader refusal' });
      expectEqual(await outcome.getAttribute('role'), 'alert', 'a damaged config is refused');
      expectEqual(((await outcome.textContent()) ?? '').includes('4f1c9a7e'), false, 'the refusal does not show the key');
      expectEqual((await invoke('secrets_get_masked')).hasRelayKey, true, 'still the stored key');
      await shot(page, 'config-import-damaged-fr-phone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
