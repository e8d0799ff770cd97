// The page served by the headless shell reaches the host through its own bridge.
export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('the served page loads the workbench and its bridge answers host commands', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      const settings = await invoke('settings_get');
      expectEqual(typeof settings, 'object', 'settings_get answer');
      const refused = await invoke('no_such_command').then(
        () => 'answered',
        (error) => String(error?.message ?? error),
      );
      expectEqual(refused.includes('no_such_command'), true, `unknown command refusal (${refused})`);
      await shot(page, 'boot');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
