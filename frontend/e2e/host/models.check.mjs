// Settings → Runtime → Tools against the real host: the catalog from the agent's model cache, a
// model layer saved to the agent home's configuration, and the official auxiliary agent's status
// and home.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readySettings } from './seed.mjs';

const cache = {
  origin: 'e2e',
  fetched_at: '2026-12-01T00:00:00Z',
  models: { 'vorrel-e2e': { name: 'Vorrel E2E' } },
};

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('the Models section shows the catalog and saves a model layer', async () => {
    // The layers are written only in the independent session data mode.
    const host = await startHost({
      settings: readySettings,
      prepare: async (h) => {
        mkdirSync(join(h.dataRoot, 'agent-home'), { recursive: true });
        writeFileSync(join(h.dataRoot, 'agent-home', 'models_cache.json'), JSON.stringify(cache));
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/tools';
      });
      await page.getByTestId('models-section').waitFor();
      await page.getByTestId('models-catalog').locator('li').first().waitFor();
      const catalog = await invoke('models_list_available');
      expectEqual(await page.getByTestId('models-catalog').locator('li').count(), catalog.models.length, 'every catalog model is listed');

      await page.getByTestId('models-slot-webSearch').selectOption('vorrel-4.6');
      await page.getByTestId('models-save').click();
      await page.getByTestId('models-note').filter({ hasText: 'Model layers saved.' }).waitFor();
      const view = await invoke('models_aux_get');
      expectEqual(view.slots.webSearch, 'vorrel-4.6', 'the saved slot');
      expectEqual(view.slots.imageDescription, '', 'the untouched slot');
      const config = readFileSync(join(host.dataRoot, 'agent-home', 'config.toml'), 'utf8');
      expectEqual(config.includes('web_search = "vorrel-4.6"'), true, 'the slot line in config.toml');
      await shot(page, 'models-saved');

      // The official auxiliary agent: no credentials in the fresh HOME, then a prepared home.
      const status = await invoke('official_aux_status');
      expectEqual(status.available, false, 'no official credentials yet');
      await page.getByTestId('models-official-status').filter({ hasText: 'Not available' }).waitFor();
      await page.getByTestId('models-official-prepare').click();
      await page.getByTestId('models-note').filter({ hasText: 'Official auxiliary home ready at' }).waitFor();
      const home = readFileSync(join(host.dataRoot, 'agent-home-official', 'config.toml'), 'utf8');
      expectEqual(home.includes('default = "vorrel-4.6"'), true, 'the official home names its model');
      expectEqual(readFileSync(join(host.dataRoot, 'agent-home-official', 'official-aux-mcp.mjs'), 'utf8').includes('official-aux'), true, 'the MCP script is installed');
      await shot(page, 'models-official');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
