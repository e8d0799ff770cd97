// Adding an MCP server from Settings › Extensions › MCP as a reader of French: the form's labels,
// its way of reaching the server and its headers read in French, and the server it adds is listed.
const ENGLISH_LABELS = ['Reached by', 'Command (stdio)', 'Headers', 'Header', 'Value', 'Add header', 'Remove header', 'Add server', 'stdio server'];

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('mcp: the add-server form reads in French, headers included, and adds the server', async () => {
    const host = await startHost({ settings: { locale: 'fr', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR' });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/mcp';
      });
      const form = page.getByTestId('mcp-add-form');
      await form.waitFor({ timeout: 20_000 });
      await form.getByTestId('mcp-add-kind').selectOption('http');
      await form.getByTestId('mcp-add-header').click();
      const words = (await form.innerText()) + '\n' + (await form.locator('[aria-label]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')).join('\n')));
      const english = ENGLISH_LABELS.filter((label) => words.split('\n').some((line) => line.trim() === label || line.includes(label + ' ')));
      expectEqual(english, [], 'no English label in the French form');
      await shot(page, 'mcp-add-fr');
      await form.getByTestId('mcp-add-name').fill('docs');
      await form.getByTestId('mcp-add-url').fill('https://docs.example/mcp');
      await form.getByTestId('mcp-add-header-name').fill('X-Team');
      await form.getByTestId('mcp-add-header-value').fill('blue');
      await form.getByTestId('mcp-add-submit').click();
      await waitFor(async () => (await page.locator('[data-testid="mcp-row"][data-name="docs"]').count()) === 1 || null, { ms: 20_000, what: 'the added server' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
