// The chat platforms' page of Settings as the host checks use it: opened, and a bot added
// through its form.

/** Opens Settings › chat platforms and waits for the page and the bridge's state; answers the state. */
export async function openRemoteIm(page) {
  await page.evaluate(() => {
    window.location.hash = '#/settings/remote_im/im';
  });
  await page.getByTestId('remote-im-section').waitFor();
  const state = page.getByTestId('remote-im-state');
  await state.waitFor();
  return state;
}

/**
 * Adds a bot of `kind` named `name` through the form: its `secrets` and `settings` by their keys
 * (in that order), then the senders it allows (`allow`, one text); saves it and throws if the
 * form refuses to save.
 */
export async function addBot(page, { kind, name, secrets = {}, settings = {}, allow }) {
  await page.getByTestId('remote-im-add').click();
  await page.getByTestId('remote-im-form').waitFor();
  await page.getByTestId('remote-im-kind').selectOption(kind);
  await page.getByTestId('remote-im-name').fill(name);
  for (const [key, value] of Object.entries(secrets)) await page.getByTestId(`remote-im-secret-${key}`).fill(value);
  for (const [key, value] of Object.entries(settings)) await page.getByTestId(`im-setting-${key}`).fill(value);
  await page.getByTestId('remote-im-allow').fill(allow);
  await page.getByTestId('remote-im-save').click();
  await page.locator('[data-testid="remote-im-form-note"], [data-testid="remote-im-form-error"]').first().waitFor();
  const problem = page.getByTestId('remote-im-form-error');
  if (await problem.count()) throw new Error(`save failed: ${await problem.textContent()}`);
}
