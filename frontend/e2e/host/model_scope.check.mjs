// The composer's model picker with models chosen per chat, against the real host: a model picked
// in one chat is that chat's (its row in the index), the default model and the other chat keep
// theirs, and each chat shows its own model when opened again; a model picked in a chat that is
// not the one the host runs is that chat's too, not the running one's.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chat, seeding } from './seed.mjs';

const rows = (host) => JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8'));

// Focuses and leaves the picker until it offers a model besides `defaultModel` (focusing it reads
// the agent's models again); answers that model.
const otherModel = (page, picker, defaultModel, waitFor) =>
  waitFor(async () => {
    await picker.focus();
    await page.getByTestId('composer-input').focus();
    const values = await picker.locator('option').evaluateAll((os) => os.map((o) => o.value));
    return values.find((v) => v && v !== defaultModel);
  }, { ms: 20_000, what: 'a model besides the default in the picker' });

// A host with two chats whose models are chosen per chat, its page open: `body` gets the page, the
// host's calls, the default model, the sidebar and the picker; the page must be clean after it.
async function withTwoChats({ startHost, openPage }, body) {
  const host = await startHost({ prepare: seeding([chat('s-one', 'First chat'), chat('s-two', 'Second chat')]) });
  try {
    const { page, invoke, assertClean, close } = await openPage(host);
    await page.getByTestId('composer-input').waitFor();
    await invoke('settings_set', { settings: { ...(await invoke('settings_get')), composerPrefsScope: 'session' } });
    const defaultModel = (await invoke('settings_get')).modelId;
    await body({ host, page, invoke, defaultModel, sidebar: page.getByTestId('sidebar'), picker: page.getByTestId('model-select') });
    await assertClean();
    await close();
  } finally {
    await host.stop();
  }
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check("models: the picker of a chat changes that chat's model, not the default", () =>
    withTwoChats({ startHost, openPage }, async ({ host, page, invoke, defaultModel, sidebar, picker }) => {
      const open = async (title) => {
        await sidebar.getByRole('button', { name: title }).click();
        await picker.waitFor();
      };

      await open('First chat');
      // the agent lists its models once it runs for the chat
      await page.getByTestId('composer-input').fill('hello');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('transcript').getByText('You said: hello').waitFor({ timeout: 30_000 });
      const other = await otherModel(page, picker, defaultModel, waitFor);
      await picker.selectOption(other);
      await waitFor(() => rows(host).find((r) => r.id === 's-one')?.modelId === other, { what: "the first chat's model in the index" });
      expectEqual((await invoke('settings_get')).modelId, defaultModel, 'the default model');
      expectEqual(rows(host).find((r) => r.id === 's-two')?.modelId ?? null, null, "the second chat's model");

      await open('Second chat');
      await waitFor(async () => (await picker.inputValue()) !== other, { what: 'the second chat showing its own model' });
      await open('First chat');
      await waitFor(async () => (await picker.inputValue()) === other, { what: 'the first chat showing the model picked for it' });
    }));

  await check('models: the picker of a chat the host does not run changes that chat, not the running one', () =>
    withTwoChats({ startHost, openPage }, async ({ host, page, invoke, defaultModel, sidebar, picker }) => {
      // the first chat runs: the host's live chat
      await sidebar.getByRole('button', { name: 'First chat' }).click();
      await page.getByTestId('composer-input').fill('hello');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('transcript').getByText('You said: hello').waitFor({ timeout: 30_000 });
      // the second is only opened: nothing of it runs
      await sidebar.getByRole('button', { name: 'Second chat' }).click();
      await picker.waitFor();
      const other = await otherModel(page, picker, defaultModel, waitFor);
      expectEqual((await invoke('session_get_state')).sessionId, 's-one', 'the chat the host runs');
      const running = rows(host).find((r) => r.id === 's-one')?.modelId ?? null;
      await picker.selectOption(other);
      await waitFor(() => rows(host).find((r) => r.id === 's-two')?.modelId === other, { what: "the second chat's model in the index" });
      expectEqual(rows(host).find((r) => r.id === 's-one')?.modelId ?? null, running, "the running chat's model");
      expectEqual((await invoke('settings_get')).modelId, defaultModel, 'the default model');
    }));
}
