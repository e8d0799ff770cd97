// The git panel's worktree options against the real host and the real git: a comparison takes the
// branch typed for the other side instead of the worktree's HEAD, and pruning a worktree whose
// folder is gone keeps it while it is younger than the age given, and prunes it without a grace
// period when asked (a dry run only names it).
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git, NOW } from './seed.mjs';

/** A trusted repository project with a chat; a worktree on "other" and a branch "side". */
function seed(host) {
  const dir = join(host.base, 'repo');
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'notes.md'), 'first line\n');
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'start');
  git(dir, 'branch', 'side');
  git(dir, 'worktree', 'add', '-q', '-b', 'side-work', join(host.base, 'side-wt'), 'side');
  writeFileSync(join(host.base, 'side-wt', 'side.md'), 'side\n');
  git(join(host.base, 'side-wt'), 'add', '-A');
  git(join(host.base, 'side-wt'), 'commit', '-q', '-m', 'side');
  git(dir, 'worktree', 'add', '-q', '-b', 'other', join(host.base, 'other-wt'));
  writeFileSync(join(host.base, 'other-wt', 'other.md'), 'other\n');
  git(join(host.base, 'other-wt'), 'add', '-A');
  git(join(host.base, 'other-wt'), 'commit', '-q', '-m', 'other');
  git(dir, 'worktree', 'add', '-q', '-b', 'gone', join(host.base, 'gone-wt'));
  rmSync(join(host.base, 'gone-wt'), { recursive: true, force: true });
  const project = { id: 'p-repo', name: 'repo', path: dir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-git', projectId: 'p-repo', title: 'Git chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-git'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-git', 'messages.json'), '[]');
}

export default async function ({ check, startHost, openPage, waitFor, shot, expectEqual }) {
  await check('git worktrees: compare takes a branch, prune takes force and an age', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Git chat' }).click();
      const panel = page.getByTestId('git-panel');
      await panel.waitFor();
      await panel.getByRole('tab', { name: 'Worktrees' }).click();
      // a row is shown by the end of its path, the full path in its title
      const other = panel.getByTestId('git-worktree').filter({ has: page.locator(`[title="${join(host.base, 'other-wt')}"]`) });
      await other.waitFor();
      const name = other.locator('.git-file-name');
      expectEqual([await name.innerText(), await name.evaluate((el) => el.scrollWidth <= el.clientWidth)], ['other-wt', true], 'the worktree named whole by the end of its path');

      const compared = panel.getByTestId('git-wt-compare');
      await other.getByRole('button', { name: 'Compare' }).click();
      await compared.getByText('other.md').waitFor();
      await panel.getByRole('textbox', { name: 'Other branch (optional)' }).fill('side-work');
      await other.getByRole('button', { name: 'Compare' }).click();
      await compared.getByText('side.md').waitFor();
      await waitFor(async () => (await compared.getByText('other.md').count()) === 0 || null, { what: 'the branch compared instead of HEAD' });

      const gcOut = panel.getByTestId('git-wt-gc');
      const gone = panel.getByTestId('git-worktree').filter({ has: page.locator(`[title="${join(host.base, 'gone-wt')}"]`) });
      const age = panel.getByRole('textbox', { name: 'Older than (e.g. 3.months.ago)' });
      const force = panel.getByRole('checkbox', { name: 'Prune without grace period' });
      // An age keeps the worktree record made a moment ago: git removes nothing.
      await age.fill('3.months.ago');
      await panel.getByRole('button', { name: 'Prune', exact: true }).click();
      await gcOut.getByText('1 worktree record to prune.').waitFor();
      if ((await gcOut.textContent()).includes('Removing')) throw new Error('the age was not passed to git');
      await gone.waitFor();
      // Without an age, "without grace period" prunes it: the dry run names it and removes nothing.
      await age.fill('');
      await force.check();
      await panel.getByRole('button', { name: 'Prune (dry run)' }).click();
      await gcOut.filter({ hasText: 'Removing worktrees/gone-wt' }).waitFor();
      await gone.waitFor();
      await panel.getByRole('button', { name: 'Prune', exact: true }).click();
      await gone.waitFor({ state: 'detached' });
      await other.waitFor();
      // Everything the tab offers fits the panel: nothing is cut off at its sides.
      const tab = panel.getByTestId('git-worktrees');
      const [scrollWidth, clientWidth] = await tab.evaluate((el) => [el.scrollWidth, el.clientWidth]);
      if (scrollWidth > clientWidth + 1) throw new Error(`the Worktrees tab is ${scrollWidth} px wide in a ${clientWidth} px panel`);
      await shot(page, 'git-worktree-options');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
