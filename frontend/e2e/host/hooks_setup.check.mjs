// Hooks, the managed set-up, the MCP doctor and the reopened last chat, tried as a new user would
// against the real host and the agent CLI stand-in: the hooks folder created from the page, one
// hook tried with JSON input and a sleeper timed out; the set-up previewed with its secrets masked
// and installed after confirming; AGENTS.md created for a project; every MCP server checked; and,
// with the switch on, the chat of the last run reopened after a restart.
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const NOW = '2026-03-01T10:00:00Z';

function seed(host, work) {
  const project = { id: 'p-alpha', name: 'alpha', path: work, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = (id, title) => ({
    id, projectId: 'p-alpha', title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session('s-first', 'First chat'), session('s-second', 'Second chat')], null, 2));
  for (const id of ['s-first', 's-second']) {
    mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), '[]');
  }
}

const standin = {
  vorrel: {
    commands: [
      { args: ['setup', '--json'], stdoutJson: { org: 'corp', env: { DEPLOY_TOKEN: 'abcdefghijkl' }, headers: { 'X-Key': 'k' }, tokens: { access_token: 'secret-value' } } },
      { args: ['setup'], stdout: '' },
      {
        words: ['mcp', 'doctor'],
        stdout: ['Checking MCP servers…', JSON.stringify({ servers: [{ name: 'fs', transport: 'stdio', healthy: true, checks: [{ label: 'starts', passed: true }] }], sources: [] })],
      },
    ],
  },
};

const script = (path, body) => {
  writeFileSync(path, body);
  chmodSync(path, 0o755);
};

// settings.json is written the first time a setting changes: until then there is nothing to read
const settingsOf = (host) => {
  const file = join(host.dataRoot, 'settings.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
};

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('hooks: a new user creates the hooks folder, tries hooks, previews and installs the set-up, checks MCP servers and gets the last chat back', async () => {
    const work = mkdtempSync(join(tmpdir(), 'vorrel-hooks-work-'));
    const saved = mkdtempSync(join(tmpdir(), 'vorrel-hooks-data-'));
    try {
      const host = await startHost({ standin, prepare: (h) => seed(h, work) });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.getByTestId('composer-input').waitFor();

        // Hooks: the folder is created from the page, then two scripts are dropped into it.
        await page.evaluate(() => (window.location.hash = '#/settings/extensions/hooks'));
        const hooks = page.getByTestId('settings-page-extensions-hooks');
        await hooks.getByTestId('hooks-create-user').click();
        const userDir = join(host.home, '.vorrel', 'hooks');
        await waitFor(() => existsSync(userDir), { what: 'the hooks folder' });
        await hooks.getByTestId('hooks-open-user').waitFor();
        script(join(userDir, 'echo.sh'), '#!/bin/sh\ncat\necho\necho "API_KEY=supersecret"\n');
        script(join(userDir, 'sleeper.sh'), '#!/bin/sh\nsleep 30\n');
        await hooks.getByTestId('hooks-project').selectOption(work);
        const row = (name) => hooks.locator(`[data-testid="hook-row"][data-name="${name}"]`);
        await row('echo.sh').waitFor();

        await row('echo.sh').getByTestId('hook-try').click();
        await hooks.getByTestId('hook-try-stdin').fill('{"tool": "shell"}');
        await hooks.getByTestId('hook-try-run').click();
        const result = hooks.getByTestId('hook-try-result');
        await result.waitFor();
        expectEqual(await result.getAttribute('data-ok'), 'true', 'the hook ran well');
        expectEqual(await hooks.getByTestId('hook-try-exit').innerText(), 'exit code 0', 'its exit code');
        const out = await hooks.getByTestId('hook-try-stdout').innerText();
        expectEqual(out.includes('{"tool": "shell"}') && out.includes('API_KEY= [REDACTED]') && !out.includes('supersecret'), true, `the masked output: ${out}`);
        expectEqual(/^\d+ ms$/.test(await hooks.getByTestId('hook-try-duration').innerText()), true, 'its duration');

        await row('sleeper.sh').getByTestId('hook-try').click();
        await hooks.getByTestId('hook-try-timeout').fill('1');
        await hooks.getByTestId('hook-try-run').click();
        await waitFor(async () => (await hooks.getByTestId('hook-try-result').getAttribute('data-timed-out')) === 'true', { what: 'the sleeper to time out' });
        expectEqual((await hooks.getByTestId('hook-try-message').innerText()).includes('timed out after 1s'), true, 'the time-out is said');
        await shot(page, 'hooks');

        // Set-up: a masked preview, then an install after confirming.
        await page.evaluate(() => (window.location.hash = '#/settings/extensions/setup'));
        const setup = page.getByTestId('settings-page-extensions-setup');
        await setup.getByTestId('setup-status').waitFor();
        await setup.getByTestId('setup-preview').click();
        await setup.getByTestId('setup-result').waitFor();
        const preview = await setup.getByTestId('setup-result').innerText();
        expectEqual(preview.includes('"env": "[REDACTED]"') && preview.includes('"corp"') && !preview.includes('abcdefghijkl') && !preview.includes('secret-value'), true, `the masked preview: ${preview}`);
        await setup.getByTestId('setup-install').click();
        await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Install' }).click();
        await waitFor(async () => (await setup.getByTestId('setup-result').innerText()) === 'Applied managed configuration.', { what: 'the install to answer' });
        expectEqual(host.transcript().some((r) => r.event === 'start' && JSON.stringify(r.argv) === '["setup"]'), true, 'the CLI applied the set-up');

        await setup.getByTestId('rules-project').selectOption(work);
        await setup.getByTestId('rules-create-agents').click();
        await setup.locator('[data-testid="rule-row"][data-kind="agents_md"]').waitFor();
        expectEqual(existsSync(join(work, 'AGENTS.md')), true, 'AGENTS.md exists');
        await shot(page, 'setup');

        // MCP: every server checked.
        await page.evaluate(() => (window.location.hash = '#/settings/extensions/mcp'));
        const mcp = page.getByTestId('settings-page-extensions-mcp');
        await mcp.getByTestId('mcp-check-all').click();
        await mcp.getByTestId('mcp-doctor-report').waitFor();
        expectEqual(await mcp.getByTestId('mcp-doctor-report').getAttribute('data-ok'), 'true', 'the report is healthy');
        expectEqual((await mcp.getByTestId('mcp-doctor-summary').innerText()).includes('1 of 1 healthy'), true, 'its summary');
        await mcp.locator('[data-testid="mcp-doctor-server"][data-name="fs"]').waitFor();

        // Reopen the last chat: the switch on, a chat opened.
        await page.evaluate(() => (window.location.hash = '#/settings/general/app'));
        await page.getByTestId('reopen-last-chat-switch').check();
        await waitFor(() => settingsOf(host).reopenLastSession === true, { what: 'the switch in settings.json' });
        await page.evaluate(() => (window.location.hash = ''));
        await page.locator('.session-row[data-session-id="s-second"] button.session-item').click();
        await waitFor(() => settingsOf(host).lastSessionId === 's-second', { what: 'the chat remembered' });
        await assertClean();
        await close();
      } finally {
        if (existsSync(join(host.dataRoot, 'settings.json'))) cpSync(join(host.dataRoot, 'settings.json'), join(saved, 'settings.json'));
        await host.stop();
      }

      const again = await startHost({ standin, prepare: (h) => {
          seed(h, work);
          cpSync(join(saved, 'settings.json'), join(h.dataRoot, 'settings.json'));
        },
      });
      try {
        const { page, assertClean, close } = await openPage(again);
        await page.locator('.session-row[data-session-id="s-second"] button.session-item[aria-current="true"]').waitFor();
        await shot(page, 'reopened');
        await assertClean();
        await close();
      } finally {
        await again.stop();
      }
    } finally {
      rmSync(work, { recursive: true, force: true });
      rmSync(saved, { recursive: true, force: true });
    }
  });
}
