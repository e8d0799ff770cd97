// A chat's own system prompt, set in its options dialog against the real host: the host stores it
// on the chat, the dialog shows it when opened again, and saving another option keeps it.
export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check("session options: a chat's system prompt is stored, shown again and kept", async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const input = page.getByTestId('composer-input');
      await input.fill('first');
      await input.press('Enter');
      const [chat] = await waitFor(async () => {
        const rows = await invoke('sessions_list');
        return rows.length === 1 && rows;
      }, { ms: 20_000, what: 'a chat exists' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      const stored = async () => (await invoke('sessions_list')).find((s) => s.id === chat.id);
      const dialog = page.getByTestId('session-options-dialog');
      const openOptions = async () => {
        const row = page.locator(`[data-session-id="${chat.id}"]`);
        await row.hover();
        await row.locator('.session-menu-button').click();
        await row.getByTestId('session-options').click();
        await dialog.waitFor();
      };
      const save = async () => {
        await dialog.getByTestId('session-options-save').click();
        await dialog.waitFor({ state: 'detached' });
      };

      await openOptions();
      await dialog.getByTestId('session-option-systemPromptOverride').fill('Answer as a ship captain.');
      await save();
      expectEqual((await stored()).systemPromptOverride, 'Answer as a ship captain.', 'the system prompt on the chat');

      await openOptions();
      expectEqual(await dialog.getByTestId('session-option-systemPromptOverride').inputValue(), 'Answer as a ship captain.', 'the dialog opened again');
      await dialog.getByTestId('session-option-extraRules').fill('Keep it short.');
      await save();
      const after = await stored();
      expectEqual([after.systemPromptOverride, after.extraRules], ['Answer as a ship captain.', 'Keep it short.'], 'both options after the second save');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
