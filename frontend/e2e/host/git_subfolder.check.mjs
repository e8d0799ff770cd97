// The git panel of a project that is a folder inside a larger repository (a package of a
// monorepo), against the real host and the real git: the panel lists that folder's changes by its
// own paths, a changed file shows its diff, and restoring it brings the committed text back while
// the rest of the repository keeps its changes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git, NOW } from './seed.mjs';

/** A repository with a package folder `packages/app`, the trusted project, and one chat in it. */
function seedPackage(host) {
  const repo = join(host.base, 'mono');
  const app = join(repo, 'packages', 'app');
  mkdirSync(app, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  writeFileSync(join(repo, 'README.md'), 'the monorepo\n');
  writeFileSync(join(app, 'notes.md'), 'first line\nsecond line\n');
  git(repo, 'add', '-A');
  git(repo, 'commit', '-q', '-m', 'start');
  const project = { id: 'p-app', name: 'app', path: app, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-app', projectId: 'p-app', title: 'App chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-app'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-app', 'messages.json'), '[]');
  host.repo = repo;
  host.app = app;
}

export default async function ({ check, startHost, openPage, expectEqual }) {
  await check('a project inside a larger repository lists, diffs and restores its own files', async () => {
    const host = await startHost({ prepare: seedPackage });
    try {
      writeFileSync(join(host.app, 'notes.md'), 'first line\nchanged line\n');
      writeFileSync(join(host.repo, 'README.md'), 'the monorepo, edited\n');
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'App chat' }).click();
      const panel = page.getByTestId('git-panel');
      await panel.getByTestId('git-totals').getByText('+1').waitFor();
      const rows = panel.getByTestId('git-file');
      await rows.first().waitFor();
      expectEqual(await rows.count(), 1, 'the changed files listed for the package');
      const row = rows.filter({ hasText: 'notes.md' });
      expectEqual(await row.getByRole('button', { name: /notes\.md/ }).getAttribute('title'), 'notes.md', 'the path of the listed file');
      await row.getByRole('button', { name: /notes\.md/ }).click();
      await panel.getByTestId('git-diff').locator('.hljs-addition', { hasText: '+changed line' }).waitFor();

      await row.getByRole('button', { name: 'Restore' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Restore' }).click();
      await panel.getByTestId('git-note').getByText('Restored notes.md.').waitFor();
      expectEqual(readFileSync(join(host.app, 'notes.md'), 'utf8'), 'first line\nsecond line\n', 'the file on disk after restoring');
      expectEqual(readFileSync(join(host.repo, 'README.md'), 'utf8'), 'the monorepo, edited\n', 'the file outside the project');
      await panel.getByText('No changes.').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
