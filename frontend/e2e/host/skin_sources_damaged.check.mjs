// A damaged list of skin catalog sources, as a reader of German: it is set aside under a name
// of its own (an earlier copy stays), the page is told where at its next start, and the list
// reads as the official source alone.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { checkNeeding } from './harness.mjs';

const DAMAGED = '[{"id":"u1","url":"https://mine.example/catalog.json"';
const EARLIER = '{"an earlier copy": true}';

function seed(host) {
  host.presets = join(host.dataRoot, 'skin-presets');
  mkdirSync(host.presets, { recursive: true });
  writeFileSync(join(host.presets, 'sources.json'), DAMAGED);
  // what an earlier damaged list left behind under the old fixed name stays as it is
  writeFileSync(join(host.presets, 'sources.json.bad'), EARLIER);
}

export default async function ({ check: run, startHost, openPage, expectEqual, waitFor, shot }) {
  const check = checkNeeding(run);

  await check('skins: a damaged source list is set aside apart and the user is told where, in German', ['skin_sources_list', 'store_take_quarantine'], async () => {
    const host = await startHost({ prepare: seed, settings: { locale: 'de', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => (window.location.hash = '#/settings/appearance/theme'));
      const catalogs = page.getByTestId('settings-page-appearance-theme').getByTestId('skin-catalogs');
      await catalogs.waitFor({ timeout: 20_000 });
      await waitFor(async () => (await catalogs.getByTestId('skin-source-row').count()) === 1, { what: 'the official source alone' });
      expectEqual(existsSync(join(host.presets, 'sources.json')), false, 'the damaged list is set aside');
      const aside = readdirSync(host.presets).filter((n) => n.startsWith('sources.corrupt-'));
      expectEqual(aside.length, 1, `one copy set aside: ${readdirSync(host.presets)}`);
      expectEqual(readFileSync(join(host.presets, aside[0]), 'utf8'), DAMAGED, 'the copy holds what was there');
      expectEqual(readFileSync(join(host.presets, 'sources.json.bad'), 'utf8'), EARLIER, 'the earlier copy is kept');

      // the next start of the page says where the list went
      await page.reload();
      const banner = page.getByTestId('notice-banner').filter({ hasText: aside[0] });
      await banner.waitFor({ timeout: 20_000 });
      const text = (await banner.innerText()).trim();
      expectEqual(text.includes('Eine beschädigte Speicherdatei wurde als') && text.includes(join(host.presets, aside[0])), true, `the banner in German names the copy: ${text}`);
      await shot(page, 'skin-sources-damaged-de');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
