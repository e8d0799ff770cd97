// The agent configuration page against the real host: its switches write the agent home's
// config.toml, and the shared mode leaves the CLI's own home alone.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

async function openAgentPage(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/general/agent';
  });
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('agent options: turning memory on in the page writes the agent home config.toml', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const initial = await invoke('settings_get');
      await invoke('settings_set', {
        settings: { ...initial, sessionDataMode: 'independent', experimentalMemory: false },
      });
      await openAgentPage(page);
      const memory = page.getByTestId('agent-option-memoryEnabled');
      await memory.waitFor();
      await waitFor(async () => (await memory.isEnabled()) || null, { what: 'the switch to become editable' });
      // A missing key shows as the agent's default (on): turn it off first, then on.
      if (await memory.isChecked()) {
        await memory.click();
        await waitFor(async () => !(await memory.isChecked()) && (await memory.isEnabled()), {
          what: 'the switch to turn off',
        });
      }
      await memory.click();
      const config = join(host.dataRoot, 'agent-home', 'config.toml');
      const text = await waitFor(() => {
        if (!existsSync(config)) return null;
        const t = readFileSync(config, 'utf8');
        return /\[memory\]\nenabled = true\n/.test(t) ? t : null;
      }, { what: 'config.toml to hold memory enabled' });
      expectEqual(/\[memory\]\nenabled = true\n/.test(text), true, 'memory table in config.toml');
      // The host saves the settings after the file, before it answers the page: read them once
      // that answer can have come, not at the moment the file shows the change.
      const settings = await waitFor(async () => {
        const s = await invoke('settings_get');
        return s.experimentalMemory === true ? s : null;
      }, { what: 'the memory setting to follow the page' });
      expectEqual(settings.experimentalMemory, true, 'the memory setting follows the page');
      await shot(page, 'agent-options');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('agent options: the shared mode shows the page read-only', async () => {
    const host = await startHost();
    try {
      const { page, close } = await openPage(host);
      await openAgentPage(page);
      await page.getByTestId('agent-options-readonly').waitFor();
      expectEqual(await page.getByTestId('agent-option-memoryEnabled').isDisabled(), true, 'switch disabled');
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('agent options: a rule saved on the permissions page lands in the permission table', async () => {
    const host = await startHost();
    try {
      const { page, invoke, close } = await openPage(host);
      const initial = await invoke('settings_get');
      await invoke('settings_set', { settings: { ...initial, sessionDataMode: 'independent' } });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/general/permissions';
      });
      const allow = page.getByTestId('permission-rules-allow');
      await allow.waitFor();
      await allow.fill(' Bash(ls) \n\nBash(ls)');
      await page.getByTestId('permission-rules-save').click();
      const config = join(host.dataRoot, 'agent-home', 'config.toml');
      await waitFor(
        () => existsSync(config) && readFileSync(config, 'utf8').includes('allow = [\n    "Bash(ls)",\n]'),
        { what: 'the rule in config.toml' },
      );
      await shot(page, 'permissions');
      await close();
    } finally {
      await host.stop();
    }
  });
}
