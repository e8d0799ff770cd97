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

  await check('agent options: the memory search settings save to config.toml, and a size out of range says why', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const initial = await invoke('settings_get');
      await invoke('settings_set', { settings: { ...initial, sessionDataMode: 'independent' } });
      await openAgentPage(page);
      const pane = page.getByTestId('memory-settings');
      const model = pane.getByLabel('Embedding model (empty: keyword search only)');
      const size = pane.getByLabel('Search results (1 to 100)');
      const save = pane.getByRole('button', { name: 'Save memory search' });
      await waitFor(async () => (await size.isEnabled()) || null, { what: 'the memory search form to become editable' });
      await model.fill('embed-small');
      await size.fill('12');
      await save.click();
      const config = join(host.dataRoot, 'agent-home', 'config.toml');
      const stored = () => (existsSync(config) ? readFileSync(config, 'utf8') : '');
      await waitFor(() => /\[memory\.search\]\nmax_results = 12\n/.test(stored()) && /model = "embed-small"/.test(stored()), {
        what: 'the search size and model in config.toml',
      });
      // The form shows the view the host answered; a size it refuses leaves the file and the view.
      await waitFor(async () => (await size.inputValue()) === '12' && (await size.isEnabled()), { what: 'the saved size shown' });
      await size.fill('500');
      await save.click();
      const alert = pane.getByRole('alert');
      await alert.waitFor();
      expectEqual(/max_results out of range: 500/.test(await alert.innerText()), true, 'the host says why the size was refused');
      expectEqual(/max_results = 12\n/.test(stored()), true, 'config.toml keeps the last saved size');
      await page.reload();
      await openAgentPage(page);
      await waitFor(async () => (await size.inputValue()) === '12' || null, { what: 'the stored size read back after a reload' });
      expectEqual(await model.inputValue(), 'embed-small', 'the stored model read back');
      await shot(page, 'memory-search');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
