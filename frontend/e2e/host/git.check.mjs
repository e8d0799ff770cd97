// The git panel beside the chat against the real host and the real git: a changed file shows a
// highlighted diff, and restoring it after confirming brings the committed text back on disk.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const NOW = '2026-03-01T10:00:00Z';
const GIT_ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'Tester', GIT_AUTHOR_EMAIL: 'tester@example.invalid',
  GIT_COMMITTER_NAME: 'Tester', GIT_COMMITTER_EMAIL: 'tester@example.invalid', GIT_CONFIG_NOSYSTEM: '1',
};

function git(dir, ...args) {
  return execFileSync('git', ['-C', dir, ...args], { env: GIT_ENV, encoding: 'utf8' });
}

/** A trusted project that is a git repository with one commit, and one chat in it. */
function seedRepo(host) {
  const dir = join(host.base, 'repo');
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'notes.md'), 'first line\nsecond line\n');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'start');
  const project = { id: 'p-repo', name: 'repo', path: dir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-git', projectId: 'p-repo', title: 'Git chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-git'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-git', 'messages.json'), '[]');
  host.repo = dir;
}

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('a changed file shows a highlighted diff and is restored after confirming', async () => {
    const host = await startHost({ prepare: seedRepo });
    try {
      writeFileSync(join(host.repo, 'notes.md'), 'first line\nchanged line\n');
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Git chat' }).click();
      const panel = page.getByTestId('git-panel');
      await panel.getByTestId('git-branch').getByText('main').waitFor();
      await panel.getByTestId('git-totals').getByText('+1').waitFor();
      const row = panel.getByTestId('git-file').filter({ hasText: 'notes.md' });
      await row.getByRole('button', { name: /notes\.md/ }).click();
      const diff = panel.getByTestId('git-diff');
      await diff.locator('.hljs-addition', { hasText: '+changed line' }).waitFor();
      await diff.locator('.hljs-deletion', { hasText: '-second line' }).waitFor();
      await shot(page, 'git-diff');

      await row.getByRole('button', { name: 'Restore' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Restore' }).click();
      await panel.getByTestId('git-note').getByText('Restored notes.md.').waitFor();
      expectEqual(readFileSync(join(host.repo, 'notes.md'), 'utf8'), 'first line\nsecond line\n', 'the file on disk after restoring');
      await panel.getByText('No changes.').waitFor();

      // An untracked file asks a second time before it is deleted.
      writeFileSync(join(host.repo, 'scratch.txt'), 'temporary\n');
      await panel.getByRole('button', { name: 'Refresh' }).click();
      const scratch = panel.getByTestId('git-file').filter({ hasText: 'scratch.txt' });
      await scratch.getByRole('button', { name: 'Restore' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Restore' }).click();
      await page.getByTestId('confirm-dialog').getByText('is not tracked by git').waitFor();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await panel.getByTestId('git-note').getByText('Deleted scratch.txt.').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
