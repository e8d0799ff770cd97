// The agent configuration page against the real host: its switches write the agent home's
// config.toml, and the shared mode leaves the CLI's own home alone.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('agent options: turning memory on in the page writes the agent home config.toml', async () => {
    const host = await startHost({ settings: { sessionDataMode: 'independent', experimentalMemory: false } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.evaluate(() => {
        window.location.hash = '#/settings/general/agent';
      });
      const memory = page.getByTestId('agent-option-memoryEnabled');
      await memory.waitFor();
      await waitFor(async () => (await memory.isEnabled()) || null, { what: 'the switch to become editable' });
      if (await memory.isChecked()) await memory.uncheck();
      await memory.check();
      const config = join(host.dataRoot, 'agent-home', 'config.toml');
      const text = await waitFor(() => {
        if (!existsSync(config)) return null;
        const t = readFileSync(config, 'utf8');
        return /\[memory\]\nenabled = true\n/.test(t) ? t : null;
      }, { what: 'config.toml to hold memory enabled' });
      expectEqual(/\[memory\]\nenabled = true\n/.test(text), true, 'memory table in config.toml');
      const settings = await host.invoke('settings_get');
      expectEqual(settings.experimentalMemory, true, 'the memory setting follows the page');
      await shot(page, 'agent-options');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('agent options: the shared mode shows the page read-only', async () => {
    const host = await startHost({ settings: { sessionDataMode: 'shared' } });
    try {
      const { page, close } = await openPage(host);
      await page.evaluate(() => {
        window.location.hash = '#/settings/general/agent';
      });
      await page.getByTestId('agent-options-readonly').waitFor();
      expectEqual(await page.getByTestId('agent-option-memoryEnabled').isDisabled(), true, 'switch disabled');
      await close();
    } finally {
      await host.stop();
    }
  });
}
