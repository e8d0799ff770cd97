// Light, dark or the system's: the appearance pane against the real host, a dark system followed
// from the start, and the theme editor window drawn in the page's form style.
const LIGHT = 'rgb(244, 244, 246)';
const DARK = 'rgb(13, 13, 13)';

const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  // the system is dark when the window says so, or when the host reads a dark desktop
  for (const [what, env, scheme] of [
    ['the window reports a dark scheme', {}, 'dark'],
    ['the host reads a dark desktop', { GTK_THEME: 'Adwaita:dark' }, 'light'],
  ]) {
    await check(`appearance: a new user's page follows a dark system when ${what}`, async () => {
      const host = await startHost({ env });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: { width: 1440, height: 900 } });
        await page.emulateMedia({ colorScheme: scheme });
        await page.reload();
        await page.getByTestId('composer-input').waitFor();
        await waitFor(async () => (await bodyBackground(page)) === DARK, { what: 'a dark page' }).catch(async (e) => {
          throw new Error(`${e.message}: body ${await bodyBackground(page)}`);
        });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('appearance: the Theme pane offers Follow the system, Light and Dark, applies them at once and keeps them', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 1440, height: 900 } });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.getByTestId('composer-input').waitFor();
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.locator('.settings-nav').getByRole('button', { name: 'Appearance' }).click();
      await page.locator('.settings-tabs').getByRole('tab', { name: 'Theme', exact: true }).click();
      const pane = page.getByTestId('theme-choice');
      await pane.waitFor();
      const radios = pane.getByRole('radio');
      expectEqual(await radios.count(), 3, 'three choices');
      expectEqual((await pane.locator('.segment').allInnerTexts()).map((s) => s.trim()), ['Follow the system', 'Light', 'Dark'], 'the choices');

      await pane.getByText('Light', { exact: true }).click();
      await waitFor(async () => (await bodyBackground(page)) === LIGHT, { what: 'light' });
      await pane.getByText('Dark', { exact: true }).click();
      await waitFor(async () => (await bodyBackground(page)) === DARK, { what: 'dark' });
      await waitFor(async () => (await invoke('settings_get'))?.theme === 'dark', { what: 'the host keeps the choice' });
      await shot(page, 'appearance-theme-pane');

      // kept over a reload, whatever the window's scheme
      await page.emulateMedia({ colorScheme: 'light' });
      await page.reload();
      await page.getByTestId('theme-choice').waitFor();
      await waitFor(async () => (await bodyBackground(page)) === DARK, { what: 'dark after the reload' });

      // following the system: the window's scheme, and its changes
      await page.getByTestId('theme-choice').getByText('Follow the system', { exact: true }).click();
      await waitFor(async () => (await bodyBackground(page)) === LIGHT, { what: 'the light system' });
      await page.emulateMedia({ colorScheme: 'dark' });
      await waitFor(async () => (await bodyBackground(page)) === DARK, { what: 'the system turned dark' });

      // the skins are offered here too
      await page.getByTestId('theme-choice-skin').selectOption('ocean');
      await waitFor(async () => (await page.evaluate(() => document.documentElement.getAttribute('data-skin'))) === 'ocean', { what: 'the skin applied' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('appearance: the theme editor is drawn in the page form style', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1440, height: 900 } });
      await page.goto(`${host.url}#/theme-editor`);
      const editor = page.getByTestId('theme-editor');
      await editor.waitFor();
      const slider = await page.getByTestId('theme-editor-scrim').evaluate((el) => el.getBoundingClientRect().width);
      if (slider > 400) throw new Error(`the slider spans ${slider} px`);
      const clear = await page.getByTestId('theme-editor-text-color-clear').evaluate((el) => {
        const s = getComputedStyle(el);
        return { radius: parseFloat(s.borderTopLeftRadius), background: s.backgroundColor };
      });
      if (clear.radius < 6) throw new Error(`the Clear button is a native one: ${JSON.stringify(clear)}`);
      const box = await editor.evaluate((el) => el.getBoundingClientRect().width);
      if (box > 700) throw new Error(`the editor spans ${box} px`);
      await shot(page, 'appearance-theme-editor');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
