// The Extensions tables of Settings in a narrow window, as a reader of French meets them: at the
// one-column width each cell keeps its words whole (a server's name on one line, a heading not
// cut into letters) and a table wider than the page scrolls sideways inside it, never the page.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const WIDTHS = [420, 600];

function seed(host) {
  const vorrel = join(host.home, '.vorrel');
  mkdirSync(join(vorrel, 'hooks'), { recursive: true });
  writeFileSync(
    join(vorrel, 'config.toml'),
    '[mcp_servers.documents]\nurl = "https://mcp.example.com/v1/mcp"\n\n' +
      '[mcp_servers.filesystem]\ncommand = "npx"\nargs = ["-y", "@modelcontextprotocol/server-filesystem", "/tmp"]\n',
  );
  writeFileSync(join(vorrel, 'hooks', 'notification.sh'), '#!/bin/sh\necho done\n', { mode: 0o755 });
}

/** How many lines the element's text takes, and whether it overflows its own box. */
const lines = (locator) =>
  locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    return tops.size;
  });

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('settings: the Extensions tables keep their words whole at narrow widths, in French', async () => {
    const host = await startHost({ prepare: seed, settings: { locale: 'fr', onboardingDone: true } });
    try {
      for (const width of WIDTHS) {
        const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR', viewport: { width, height: 860 } });
        await page.getByTestId('composer-input').waitFor();
        const pane = page.locator('.settings-page');
        const noSideways = async (where) => {
          const [scroll, client] = await pane.evaluate((el) => [el.scrollWidth, el.clientWidth]);
          if (scroll > client + 1) throw new Error(`${where} at ${width} px: the page scrolls sideways (${scroll} of ${client})`);
        };

        await page.evaluate(() => {
          window.location.hash = '#/settings/extensions/mcp';
        });
        const mcp = page.getByTestId('mcp-list');
        await mcp.waitFor({ timeout: 20_000 });
        for (const name of ['documents', 'filesystem']) {
          const cell = mcp.locator(`[data-testid="mcp-row"][data-name="${name}"] td`).first();
          expectEqual(await lines(cell), 1, `MCP at ${width} px: the name ${name} on one line`);
        }
        for (const heading of await mcp.locator('th').all()) {
          const text = (await heading.innerText()).trim();
          if (text && !text.includes(' ')) expectEqual(await lines(heading), 1, `MCP at ${width} px: the heading ${text} whole`);
        }
        await noSideways('MCP');
        await shot(page, `settings-mcp-fr-${width}`);

        await page.evaluate(() => {
          window.location.hash = '#/settings/extensions/hooks';
        });
        const hooks = page.getByTestId('hooks-list');
        await hooks.waitFor({ timeout: 20_000 });
        const hook = hooks.getByText('notification.sh', { exact: true }).first();
        await waitFor(async () => (await hook.count()) > 0 || null, { what: 'the hook listed' });
        expectEqual(await lines(hook), 1, `hooks at ${width} px: the hook's name on one line`);
        await noSideways('hooks');
        await shot(page, `settings-hooks-fr-${width}`);
        await assertClean();
        await close();
      }
    } finally {
      await host.stop();
    }
  });
}
