// The memory files, workflows, custom agents and batch runs of the Settings pages against the
// real host and the agent CLI stand-in.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const NOW = '2026-03-01T10:00:00Z';

function seed(host) {
  const memory = join(host.dataRoot, 'agent-home', 'memory');
  mkdirSync(join(memory, 'w'), { recursive: true });
  writeFileSync(join(memory, 'MEMORY.md'), 'Global notes\n');
  writeFileSync(join(memory, 'w', 'notes.md'), 'deploy with care\npassword: hunter2\n');
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
}

async function independent(invoke) {
  const initial = await invoke('settings_get');
  await invoke('settings_set', { settings: { ...initial, sessionDataMode: 'independent' } });
}

async function go(page, hash) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('memory: the page lists masked memory files, searches them and deletes one', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await independent(invoke);
      await go(page, '#/settings/general/agent');
      const list = page.getByTestId('memory-files-list');
      await list.waitFor();
      const notes = list.locator('[data-path="w/notes.md"]');
      await notes.waitFor();
      const preview = await notes.locator('pre').innerText();
      expectEqual(preview.includes('password: [REDACTED]'), true, 'the preview hides the password');
      expectEqual(preview.includes('hunter2'), false, 'no secret in the page');

      await page.getByTestId('memory-search-input').fill('HUNTER2');
      await page.getByTestId('memory-search-run').click();
      const hit = page.getByTestId('memory-search-hit').first();
      await hit.waitFor();
      expectEqual((await hit.innerText()).includes('hunter2'), false, 'the snippet is masked');

      await notes.getByTestId('memory-file-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await page.getByTestId('memory-files-notice').waitFor();
      const file = join(host.dataRoot, 'agent-home', 'memory', 'w', 'notes.md');
      await waitFor(() => !existsSync(file), { what: 'the memory file to be deleted' });
      await waitFor(async () => (await list.locator('[data-path="w/notes.md"]').count()) === 0, { what: 'the row to go' });
      await page.getByTestId('memory-clear-global').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Clear' }).click();
      const cleared = await waitFor(
        () => host.transcript().find((r) => r.event === 'start' && JSON.stringify(r.argv) === '["memory","clear","-y","--global"]') ?? null,
        { what: 'the agent CLI to clear the global memory' },
      );
      expectEqual(cleared.env.VORREL_HOME, join(host.dataRoot, 'agent-home'), 'the clear runs in the agent home of the mode');
      await waitFor(async () => !(await page.getByTestId('memory-files-notice').innerText()).startsWith('Deleted'), { what: 'the clear notice' });
      await shot(page, 'memory-files');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('workflows: a workflow is created from the page and its check run shows progress', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await independent(invoke);
      await go(page, '#/settings/extensions/agents');
      await page.getByTestId('workflows-none').waitFor();
      await page.getByTestId('workflow-name').fill('Nightly Build');
      await page.getByTestId('workflow-create').click();
      await page.getByTestId('workflow-created').waitFor();
      const file = join(host.home, '.vorrel', 'workflows', 'Nightly-Build.rhai');
      expectEqual(readFileSync(file, 'utf8').split('\n')[0], '// Workflow scaffold: Nightly-Build', 'the template');

      await page.getByTestId('workflow-create').click();
      const refused = await page.getByTestId('workflow-create-error').innerText();
      expectEqual(refused.includes('(pass force to overwrite)'), true, 'a second create is refused');

      // A run needs a trusted project: without one it is refused, with the demo project it runs.
      let row = page.locator('[data-testid="workflow-row"][data-name="Nightly-Build"]');
      await row.getByTestId('workflow-run').click();
      await row.getByTestId('workflow-result').waitFor({ timeout: 30000 });
      expectEqual(await row.getByTestId('workflow-result').getAttribute('data-reason'), 'empty_path', 'a run without a project');
      await page.getByTestId('workflows-project').selectOption(join(host.base, 'demo'));
      row = page.locator('[data-testid="workflow-row"][data-name="Nightly-Build"]');
      await row.getByTestId('workflow-run').click();
      const result = row.getByTestId('workflow-result');
      await row.locator('[data-testid="workflow-result"]:not([data-reason="empty_path"])').waitFor({ timeout: 30000 });
      expectEqual(await result.getAttribute('data-reason'), 'ok', 'the run finished');
      const progress = await row.getByTestId('workflow-progress').innerText();
      expectEqual(progress.includes('starting headless workflow tool'), true, 'the start line');
      expectEqual(progress.includes('finished ok'), true, 'the end line');
      await shot(page, 'workflows');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('agents and batch runs: a custom agent is written and a batch prompt runs in the trusted project', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await independent(invoke);
      await go(page, '#/settings/extensions/agents');
      await page.getByTestId('agent-name').fill('Code Reviewer');
      await page.getByTestId('agent-create').click();
      await page.getByTestId('agent-created').waitFor();
      const agentFile = join(host.dataRoot, 'agent-home', 'agents', 'Code-Reviewer.md');
      expectEqual(readFileSync(agentFile, 'utf8').split('\n')[1], 'name: Code-Reviewer', 'the agent file');
      await page.locator('[data-testid="custom-agent"][data-name="Code-Reviewer"]').waitFor();
      await page.getByTestId('agent-name').fill('-bad');
      await page.getByTestId('agent-create').click();
      expectEqual(
        await page.getByTestId('agent-create-error').innerText(),
        "agent name may only contain letters, digits, '.', '_' and '-'",
        'a bad name is refused',
      );

      const projectDir = join(host.base, 'demo');
      await page.getByTestId('batch-project').selectOption(projectDir);
      await page.getByTestId('batch-prompt').fill('list the files');
      await page.getByTestId('batch-run').click();
      const text = page.getByTestId('batch-text');
      await text.waitFor({ timeout: 30000 });
      expectEqual(await text.innerText(), 'Stand-in headless reply: list the files', 'the agent output');
      await shot(page, 'agents-batch');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
