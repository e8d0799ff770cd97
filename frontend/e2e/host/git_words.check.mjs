// The git panel in French against the real host and the real git: the host's reasons (a folder
// that is no repository, a binary file, a repository without "origin") read as French sentences on
// the Changes, Pull requests and Worktrees tabs, the host's own words kept only in the tooltip; a
// staged deletion is restored, a refused push and a worktree holding work are said in French.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { englishLines } from './french.check.mjs';
import { deepFolder, shownWhole } from './harness.mjs';
import { chat, git, readySettings, seeding } from './seed.mjs';

const FRENCH = { ...readySettings, locale: 'fr' };
const NOT_A_REPOSITORY = "Ce dossier n’est pas un dépôt Git.";
/** A trusted project "demo" that is a repository without remotes, whose committed binary file is changed on disk. */
function seedRepoWithBinary(host) {
  seeding([chat('s-fr', 'Essai git')])(host);
  const dir = join(host.base, 'demo');
  mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  writeFileSync(join(dir, 'logo.bin'), Buffer.from([0x89, 0x50, 0x00, 0x01, 0x02, 0x00]));
  git(dir, 'add', '-A');
  git(dir, 'commit', '-q', '-m', 'start');
  writeFileSync(join(dir, 'logo.bin'), Buffer.from([0x89, 0x50, 0x00, 0x03]));
}

async function openFrench(host, openPage, waitFor) {
  const opened = await openPage(host, { locale: 'fr-FR' });
  const { page } = opened;
  await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fr' || null, { what: 'the page in French' });
  await page.getByTestId('sidebar').getByRole('button', { name: 'Essai git', exact: true }).click();
  return { ...opened, panel: page.getByTestId('git-panel') };
}

/** The panel's text holds no English line and not the host's own words. */
async function expectFrench(panel, raw, where) {
  const text = await panel.innerText();
  const english = englishLines(text);
  if (english.length) throw new Error(`${where}: English lines in the French git panel:\n${english.join('\n')}`);
  for (const words of raw) {
    if (text.includes(words)) throw new Error(`${where}: the host's words "${words}" are shown as they are:\n${text}`);
  }
}

export default async function ({ check, startHost, openPage, waitFor, expectEqual, shot }) {
  await check('git words: a folder that is no repository reads in French on every tab', async () => {
    const host = await startHost({ prepare: seeding([chat('s-fr', 'Essai git')]), settings: FRENCH });
    try {
      const { page, panel, assertClean, close } = await openFrench(host, openPage, waitFor);
      await panel.getByTestId('git-unavailable').getByText(NOT_A_REPOSITORY).waitFor();
      await expectFrench(panel, ['not a git repository'], 'changes');

      await panel.getByRole('tab', { name: 'Pull requests' }).click();
      await panel.getByTestId('git-prs').getByText(NOT_A_REPOSITORY).waitFor();
      const reason = panel.getByTestId('git-pr-reason');
      expectEqual(await reason.getAttribute('title'), 'not a git repository', 'the host\'s reason in the tooltip');
      await panel.getByTestId('git-push').click();
      await panel.getByTestId('git-pr-note').getByText(NOT_A_REPOSITORY).waitFor();
      await panel.getByRole('textbox', { name: 'Titre' }).fill('Essai');
      await panel.getByRole('button', { name: 'Créer une pull request' }).click();
      await panel.getByTestId('git-pr-created').getByText(NOT_A_REPOSITORY).waitFor();
      await expectFrench(panel, ['not a git repository'], 'pull requests');
      await shot(page, 'git-words-prs-fr');

      await panel.getByRole('tab', { name: 'Worktrees' }).click();
      await panel.getByTestId('git-worktrees').getByText(NOT_A_REPOSITORY).waitFor();
      await expectFrench(panel, ['not a git repository'], 'worktrees');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('git words: a binary file and a repository without origin read in French', async () => {
    const host = await startHost({ prepare: seedRepoWithBinary, settings: FRENCH });
    try {
      const { page, panel, assertClean, close } = await openFrench(host, openPage, waitFor);
      const row = panel.getByTestId('git-file').filter({ hasText: 'logo.bin' });
      await row.getByRole('button', { name: 'Validé', exact: true }).click();
      await panel.getByTestId('git-committed').getByText('C’est un fichier binaire : son texte ne peut pas être affiché.').waitFor();
      await expectFrench(panel, ['binary file'], 'changes');
      await shot(page, 'git-words-binary-fr');

      await panel.getByRole('tab', { name: 'Pull requests' }).click();
      await panel.getByTestId('git-push').click();
      await panel.getByTestId('git-pr-note').getByText('Ce dépôt n’a pas de dépôt distant nommé « origin » vers lequel pousser.').waitFor();
      expectEqual((await panel.getByTestId('git-pr-note').innerText()).includes('no origin remote'), false, 'the push note');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('git words: a deletion staged with git rm is restored, not offered for deleting', async () => {
    const host = await startHost({ prepare: seedRepoWithBinary, settings: FRENCH });
    const demo = join(host.base, 'demo');
    git(demo, 'checkout', '-q', '--', 'logo.bin');
    git(demo, 'rm', '-q', 'logo.bin');
    try {
      const { page, panel, assertClean, close } = await openFrench(host, openPage, waitFor);
      const row = panel.getByTestId('git-file').filter({ hasText: 'logo.bin' });
      await row.getByRole('button', { name: 'Restaurer', exact: true }).click();
      const dialog = page.getByTestId('confirm-dialog');
      await dialog.getByRole('button', { name: 'Restaurer', exact: true }).click();
      await panel.getByTestId('git-note').getByText('logo.bin restauré.').waitFor();
      await row.waitFor({ state: 'detached' });
      expectEqual(existsSync(join(demo, 'logo.bin')), true, 'the committed file is back on disk');
      expectEqual(git(demo, 'status', '--porcelain'), '', 'the repository after restoring');
      await expectFrench(panel, ['untracked'], 'changes');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('git words: a push the remote refuses because it is ahead says so in French', async () => {
    const host = await startHost({ prepare: seedRepoWithBinary, settings: FRENCH });
    const origin = join(host.base, 'origin.git');
    const other = join(host.base, 'autre');
    git(host.base, 'init', '-q', '--bare', '-b', 'main', origin);
    git(host.base, 'clone', '-q', origin, other);
    git(other, 'commit', '-q', '--allow-empty', '-m', 'ailleurs');
    git(other, 'push', '-q', 'origin', 'HEAD:main');
    git(join(host.base, 'demo'), 'remote', 'add', 'origin', origin);
    try {
      const { page, panel, assertClean, close } = await openFrench(host, openPage, waitFor);
      await panel.getByRole('tab', { name: 'Pull requests' }).click();
      await panel.getByTestId('git-push').click();
      const note = panel.getByTestId('git-pr-note');
      await note.getByText('La branche distante a des commits que cette branche n’a pas : récupérez-les d’abord (pull), puis poussez à nouveau.').waitFor();
      await shot(page, 'git-words-push-behind-fr');
      await expectFrench(panel, ['rejected', 'fetch first', origin], 'pull requests');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('git words: a worktree holding uncommitted work is removed only after a second, French question', async () => {
    const host = await startHost({ prepare: seedRepoWithBinary, settings: FRENCH });
    // in a deep folder: the question and the note name a path longer than a line
    const worktree = join(deepFolder(host.base, 'trees'), 'demo-essai');
    git(join(host.base, 'demo'), 'worktree', 'add', '-q', '-b', 'essai', worktree);
    writeFileSync(join(worktree, 'brouillon.txt'), 'pas encore validé\n');
    try {
      const { page, panel, assertClean, close } = await openFrench(host, openPage, waitFor);
      await panel.getByRole('tab', { name: 'Worktrees' }).click();
      const row = panel.getByTestId('git-worktree').filter({ has: page.locator(`[title="${worktree}"]`) });
      const dialog = page.getByTestId('confirm-dialog');
      const removeIt = async (button) => {
        await row.getByRole('button', { name: 'Retirer', exact: true }).click();
        await dialog.getByRole('button', { name: 'Retirer', exact: true }).click();
        await shownWhole(dialog, `Le worktree situé à ${worktree} contient des modifications ou des fichiers non validés.`);
        await shot(page, 'git-words-worktree-changes-fr');
        await dialog.getByRole('button', { name: button, exact: true }).click();
      };
      // Declined, the worktree and its work stay.
      await removeIt('Annuler');
      await dialog.waitFor({ state: 'detached' });
      expectEqual(existsSync(join(worktree, 'brouillon.txt')), true, 'the uncommitted file after declining');
      await row.waitFor();
      await removeIt('Retirer quand même');
      await shownWhole(panel.getByTestId('git-wt-note'), `${worktree} retiré.`);
      await row.waitFor({ state: 'detached' });
      expectEqual(existsSync(worktree), false, 'the worktree folder after removing anyway');
      await expectFrench(panel, ['contains modified or untracked files', '--force'], 'worktrees');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
