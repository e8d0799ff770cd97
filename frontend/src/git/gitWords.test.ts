import { describe, expect, it } from 'vitest';
import { english } from '../i18n/catalogue';
import { gitReasonText, worktreeLabel, worktreeStatsText } from './gitWords';

describe('gitReasonText', () => {
  it.each([
    ["fatal: path 'untracked.txt' exists on disk, but not in 'HEAD'", '', 'untracked.txt is not in the last commit.'],
    ['not in HEAD', 'a.txt', 'a.txt is not in the last commit.'],
    ['error: unrecognized subcommand (expected: worktree db path|stats|rebuild)', '', 'The agent CLI on this computer cannot do this yet; update it and try again.'],
    ['CLI worktree DB requires Vorrel Build CLI 0.2.117+', '', 'The agent CLI on this computer cannot do this yet; update it and try again.'],
    ['Vorrel Build CLI not found', '', 'The agent CLI was not found on this computer.'],
    ['fatal: bad revision \'x\'\nmore', '', "Git refused: bad revision 'x'"],
    ['this is a submodule: the last commit holds a commit of another repository here, not a file', 'lib', 'lib is a submodule: it holds a commit of another repository, not a file.'],
    ['the submodule is back at its commit but still holds files it does not track; they were left in place', 'lib', 'lib is back at its commit; files it does not track were left in place.'],
    ['submodule added since the last commit: there is nothing to restore it to', 'lib', 'lib is a submodule added since the last commit: there is nothing to restore it to.'],
    ['', '', 'Git could not do this.'],
    // the host's own sentences, as its git, pull request and worktree commands answer them
    ['git not available', '', 'Git was not found on this computer.'],
    ['gh not available', '', 'The GitHub CLI (gh) was not found on this computer; install it to work with pull requests.'],
    ['not a git repository', '', 'This folder is not a Git repository.'],
    ['project not a directory', '', 'The project’s folder is missing or is not a folder.'],
    ['no origin remote', '', 'This repository has no remote named “origin” to push to.'],
    ['no diff', 'a.txt', 'Git shows no difference for this file.'],
    ['binary file', 'logo.png', 'This is a binary file: its text cannot be shown.'],
    ['git timed out after 60s', '', 'git did not answer within 60 seconds.'],
    ['gh timed out after 120s', '', 'gh did not answer within 120 seconds.'],
    ['git status failed', '', 'Git could not do this.'],
    ['git worktree list failed', '', 'Git could not do this.'],
    ['gh pr list failed', '', 'The GitHub CLI could not do this.'],
    ['gh pr view comments failed', '', 'The GitHub CLI could not do this.'],
    ['project root is not a trusted project', 'a.txt', 'This project is not trusted; trust it before changing its files here.'],
    ['path outside project root', 'x', 'That path is not inside the project’s folder.'],
    ['path escapes project root', 'x', 'That path is not inside the project’s folder.'],
    ['path inside .git', '.git/config', 'Files inside Git’s own folder (.git) are not changed from here.'],
    ['refusing to delete untracked directory', 'build', 'build is a folder: it is not deleted from here.'],
    ['refusing to delete directory', 'build', 'build is a folder: it is not deleted from here.'],
    ['git submodule update left the submodule changed', 'lib', 'lib is still changed after Git updated the submodule.'],
    ['same_path', '', 'Both sides of the comparison are the same worktree.'],
    ['missing_path', '', 'The folder of one of these worktrees is missing.'],
    ['not same repository', '', 'These worktrees belong to different repositories.'],
    ['could not resolve refs', '', 'Git could not find the branches to compare.'],
    ['worktree already registered: /tmp/w', '', 'Something of that name already exists.'],
    ['worktree name is required', '', 'Give the worktree a name.'],
    ["worktree name may only contain letters, digits, '.', '_' and '-'", '', 'Use a worktree name of at most 64 letters, digits, “.”, “_” or “-”, not starting with “-”.'],
    ['worktree name too long (max 64)', '', 'Use a worktree name of at most 64 letters, digits, “.”, “_” or “-”, not starting with “-”.'],
    ['invalid branch / ref', '', 'That branch name is not valid.'],
    ["branch must not start with '-'", '', 'That branch name is not valid.'],
    ['branch contains invalid characters', '', 'That branch name is not valid.'],
    ["max-age may only contain letters, digits, '.' and '_'", '', 'Write the age with letters, digits, “.” and “_”, as in 2.weeks.ago.'],
    ['invalid max-age', '', 'Write the age with letters, digits, “.” and “_”, as in 2.weeks.ago.'],
    ['PR title is required', '', 'A pull request needs a title.'],
    ['PR title too long (max 256)', '', 'The title is too long (at most 256 characters).'],
    ['PR body too long', '', 'The description is too long.'],
    ['gh pr create succeeded but PR URL missing', '', 'The pull request was created, but gh did not give its address.'],
    ["this folder's git configuration could not be read: bad config line 3", '', 'Git could not read this folder’s configuration: bad config line 3'],
    // the agent CLI's worktree database, as the host's worktree commands answer for it
    ['could not parse worktree DB stats', '', 'The agent CLI answered, but its answer could not be read.'],
    ['could not parse worktree DB path', '', 'The agent CLI answered, but its answer could not be read.'],
    ['vorrel worktree db stats failed', '', 'The agent CLI could not do this.'],
    ['vorrel worktree db rebuild failed', '', 'The agent CLI could not do this.'],
    // a lock git cannot take names the file to delete when no git run holds it
    ["fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be running", 'a.txt', 'Another Git command is running in this repository; try again when it is done. If none is running, one ended early and left /r/.git/index.lock behind: delete that file, then try again.'],
    ["fatal: cannot remove a locked working tree, lock reason: on usb\nuse 'remove -f -f' to override or unlock first", '', 'This worktree is locked; unlock it (git worktree unlock) before removing it.'],
    // a push, as git answers it: the lines before its sentence are not the reason
    ["To /srv/origin.git\n ! [rejected]        HEAD -> main (fetch first)\nerror: failed to push some refs to '/srv/origin.git'\nhint: Updates were rejected", '', 'The remote branch has commits this branch does not have: bring them in (pull) first, then push again.'],
    ["error: The destination you provided is not a full refname (i.e.,\nstarting with \"refs/\").", '', 'This checkout is not on a branch (detached HEAD): switch to a branch, then push.'],
    ["To /srv/origin.git\n ! [remote rejected] HEAD -> main (pre-receive hook declined)\nerror: failed to push some refs to '/srv/origin.git'", '', "Git refused: failed to push some refs to '/srv/origin.git'"],
    ['a sentence of the host', '', 'a sentence of the host'],
  ])('%j', (reason, path, text) => {
    expect(gitReasonText(english, reason, path)).toBe(text);
  });
});

describe('worktreeStatsText', () => {
  const german = (key: string, params?: Record<string, string | number>) =>
    ({ 'git.cli.statsTotal': '{count} insgesamt', 'git.cli.statsAlive': '{count} vorhanden', 'git.cli.statsDead': '{count} verwaist' })[key]!.replace('{count}', String(params?.count));

  it.each([
    [{ total: 3, alive: 2, dead: 1, dbSize: '12 KB', dbSizeBytes: 12288 }, '3 total · 2 alive · 1 dead · 12 KB'],
    [{ total: 0, alive: 0, dead: 0 }, '0 total · 0 alive · 0 dead'],
    [{ alive: 4, dbSizeBytes: 900 }, '4 alive · 900 B'],
  ])('%j', (stats, text) => {
    expect(worktreeStatsText(english, stats, 'what the host wrote')).toBe(text);
  });

  it.each([
    ['total 0, alive 0, dead 0', '0 insgesamt · 0 vorhanden · 0 verwaist'],
    ['12 total, 10 alive', '12 insgesamt · 10 vorhanden'],
    ['Total: 3; dead: 1', '3 insgesamt · 1 verwaist'],
    ['the database is empty', 'the database is empty'],
  ])('reads the counts of a line the host could not: %s', (line, text) => {
    expect(worktreeStatsText(german as never, undefined, line)).toBe(text);
  });

  it('says the numbers in the page’s words, not the host’s line', () => {
    expect(worktreeStatsText(german as never, { total: 3, alive: 2, dead: 1 }, '3 total · 2 alive · 1 dead')).toBe('3 insgesamt · 2 vorhanden · 1 verwaist');
  });

  it('shows the CLI’s own text when it gave no numbers', () => {
    expect(worktreeStatsText(english, undefined, 'records: many')).toBe('records: many');
    expect(worktreeStatsText(english, {}, 'records: many')).toBe('records: many');
    expect(worktreeStatsText(english, undefined, undefined)).toBe(null);
  });
});

describe('worktreeLabel', () => {
  it.each([
    ['the main worktree', '/tmp/e2e-x/repo', '/tmp/e2e-x/repo', 'repo'],
    ['one beside it', '/tmp/e2e-x/other-wt', '/tmp/e2e-x/repo', 'other-wt'],
    ['one in a folder beside it', '/tmp/e2e-x/worktrees/side-work/', '/tmp/e2e-x/repo', 'worktrees/side-work'],
    ['one elsewhere: its last two folders', '/root/.vorrel/worktrees/repo/fix-1', '/tmp/e2e-x/repo', '…/repo/fix-1'],
    ['a short path elsewhere, whole', '/wt/a', '/tmp/e2e-x/repo', '/wt/a'],
    ['no main worktree known', '/srv/code/repo-wt', null, '…/code/repo-wt'],
    ['a holder that is only a prefix of the name is not its folder', '/tmp/e2e-xy/wt', '/tmp/e2e-x/repo', '…/e2e-xy/wt'],
  ])('%s', (_, path, main, label) => expect(worktreeLabel(path, main)).toBe(label));
});
