// The composer's model picker with models chosen per chat, against the real host: a model picked
// in one chat is that chat's (its row in the index), the default model and the other chat keep
// theirs, and each chat shows its own model when opened again.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chat, seeding } from './seed.mjs';

const rows = (host) => JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8'));

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check("models: the picker of a chat changes that chat's model, not the default", async () => {
    const host = await startHost({ prepare: seeding([chat('s-one', 'First chat'), chat('s-two', 'Second chat')]) });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await invoke('settings_set', { settings: { ...(await invoke('settings_get')), composerPrefsScope: 'session' } });
      const defaultModel = (await invoke('settings_get')).modelId;
      const sidebar = page.getByTestId('sidebar');
      const picker = page.getByTestId('model-select');
      const open = async (title) => {
        await sidebar.getByRole('button', { name: title }).click();
        await picker.waitFor();
      };

      await open('First chat');
      // the agent lists its models once it runs for the chat
      await page.getByTestId('composer-input').fill('hello');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('transcript').getByText('You said: hello').waitFor({ timeout: 30_000 });
      // opening the picker reads the agent's models again
      const other = await waitFor(async () => {
        await picker.focus();
        await page.getByTestId('composer-input').focus();
        const values = await picker.locator('option').evaluateAll((os) => os.map((o) => o.value));
        return values.find((v) => v && v !== defaultModel);
      }, { ms: 20_000, what: 'a model besides the default in the picker' });
      await picker.selectOption(other);
      await waitFor(() => rows(host).find((r) => r.id === 's-one')?.modelId === other, { what: "the first chat's model in the index" });
      expectEqual((await invoke('settings_get')).modelId, defaultModel, 'the default model');
      expectEqual(rows(host).find((r) => r.id === 's-two')?.modelId ?? null, null, "the second chat's model");

      await open('Second chat');
      await waitFor(async () => (await picker.inputValue()) !== other, { what: 'the second chat showing its own model' });
      await open('First chat');
      await waitFor(async () => (await picker.inputValue()) === other, { what: 'the first chat showing the model picked for it' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
