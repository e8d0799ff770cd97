// The git panel beside the chat against the real host and the real git: a changed file shows a
// highlighted diff, and restoring it after confirming brings the committed text back on disk; the
// branch is pushed and a pull request created through the gh stand-in, whose scripted pull
// request is listed and opened with its checks; a worktree is added, listed and removed.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { deepFolder, shownWhole, waitFor } from './harness.mjs';
import { git, GIT_ENV, NOW } from './seed.mjs';

/** A trusted project that is a git repository with one commit, and one chat in it. */
function seedRepo(host, folder = host.base) {
  const dir = join(folder, 'repo');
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


const PR = {
  number: 42, title: 'Scripted change', url: 'https://github.com/standin/repo/pull/42', author: { login: 'ana' },
  state: 'OPEN', isDraft: false, headRefName: 'topic', baseRefName: 'main',
  statusCheckRollup: [{ conclusion: 'SUCCESS' }, { status: 'IN_PROGRESS' }], body: 'What the change does.',
};
const GH = {
  gh: {
    prUrl: 'https://github.com/standin/repo/pull/43',
    commands: [
      { prefix: ['pr', 'list'], stdoutJson: [PR] },
      { prefix: ['pr', 'view', '42', '--json', 'number,url,comments,reviews'],
        stdoutJson: { number: 42, url: PR.url, comments: [{ id: 'c1', author: { login: 'bo' }, body: 'Nice work', createdAt: NOW }], reviews: [] } },
      { prefix: ['pr', 'view', '42'], stdoutJson: PR },
      { prefix: ['pr', 'checks', '42'], stdoutJson: [{ name: 'build', bucket: 'pass', state: 'SUCCESS' }, { name: 'e2e', bucket: 'pending', state: 'IN_PROGRESS' }] },
    ],
  },
};

function seedRepoWithOrigin(host) {
  seedRepo(host);
  const origin = join(host.base, 'origin.git');
  execFileSync('git', ['init', '-q', '--bare', origin], { env: GIT_ENV });
  git(host.repo, 'remote', 'add', 'origin', origin);
  host.origin = origin;
}

async function openPanel(page, tab) {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Git chat' }).click();
  const panel = page.getByTestId('git-panel');
  await panel.getByRole('tab', { name: tab }).click();
  return panel;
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

      // Open hands the file to the desktop's opener (the stand-in records it).
      await row.getByRole('button', { name: 'Open', exact: true }).click();
      await waitFor(
        () =>
          host
            .transcript()
            .some((r) => r.program === 'xdg-open' && r.event === 'start' && (r.argv ?? []).some((a) => String(a).endsWith('notes.md'))),
        { what: 'the opener asked for notes.md' },
      );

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

  await check('the branch is pushed, a pull request created, and the scripted one listed with its checks', async () => {
    const host = await startHost({ prepare: seedRepoWithOrigin, standin: GH });
    try {
      const { page, assertClean, close } = await openPage(host);
      const panel = await openPanel(page, 'Pull requests');
      await panel.getByTestId('git-push').click();
      await panel.getByTestId('git-pr-note').getByText('Pushed main to origin.').waitFor();
      expectEqual(git(host.repo, 'rev-parse', '--abbrev-ref', '@{u}').trim(), 'origin/main', 'the upstream after pushing');
      await panel.getByRole('textbox', { name: 'Title' }).fill('Make it better');
      await panel.getByRole('button', { name: 'Create pull request' }).click();
      await panel.getByTestId('git-pr-created').getByText('https://github.com/standin/repo/pull/43').waitFor();

      const row = panel.getByTestId('git-pr').filter({ hasText: 'Scripted change' });
      await row.getByText('pending').waitFor();
      await row.getByRole('button', { name: /#42/ }).click();
      const detail = panel.getByTestId('git-pr-detail');
      await detail.getByText('What the change does.').waitFor();
      await detail.getByTestId('git-pr-check').filter({ hasText: 'build' }).getByText('pass').waitFor();
      await detail.getByTestId('git-pr-overall').getByText('pending').waitFor();
      await detail.getByTestId('git-pr-comment').getByText('Nice work').waitFor();
      await shot(page, 'git-prs');
      const created = host.transcript().find((r) => r.program === 'gh' && r.event === 'start' && r.argv[1] === 'create');
      const slug = `${basename(host.base)}/origin`;
      expectEqual(created?.argv, ['pr', 'create', '--title', 'Make it better', '--body', '', '--repo', slug, '--base', 'main', '--head', 'main'], 'the create arguments');
      expectEqual(created?.env?.GH_PROMPT_DISABLED, '1', 'prompts are off for gh');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a worktree is added beside the project, listed and removed', async () => {
    // the project in a deep folder: the note names a path longer than the panel is wide
    const host = await startHost({ prepare: (h) => seedRepo(h, deepFolder(h.base, 'projects')) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const panel = await openPanel(page, 'Worktrees');
      await panel.getByTestId('git-worktree').first().getByText('main').first().waitFor();
      await panel.getByRole('textbox', { name: 'Name' }).fill('try-out');
      await panel.getByRole('combobox', { name: 'Layout' }).selectOption('sibling');
      await panel.getByRole('button', { name: 'Add worktree' }).click();
      const target = join(dirname(host.repo), 'repo-try-out');
      const row = panel.getByTestId('git-worktree').filter({ has: page.locator(`[title="${target}"]`) });
      await row.getByText('try-out', { exact: true }).waitFor();
      expectEqual(existsSync(join(target, 'notes.md')), true, 'the new worktree holds the project files');
      await panel.getByTestId('git-cli-db').getByText('worktrees.sqlite').waitFor();
      await shot(page, 'git-worktrees');
      await row.getByRole('button', { name: 'Remove' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
      await shownWhole(panel.getByTestId('git-wt-note'), `Removed ${target}.`);
      await row.waitFor({ state: 'detached' });
      expectEqual(existsSync(target), false, 'the worktree folder after removing');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
