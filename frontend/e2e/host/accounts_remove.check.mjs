// Settings → Account against the real host, in French: removing a saved account whose saved
// sign-in cannot be deleted answers the error and keeps the account listed; once the file can go,
// the same removal deletes the sign-in and the entry.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const account = (id, label) => ({ id, email: `${id}@example.invalid`, displayName: null, label, updatedAt: 't' });

/** Whether a file where the hosts keep their data can be made immutable here (root only, and not on every file system). */
function immutableFlagHeld() {
  const dir = mkdtempSync(join(tmpdir(), 'immutable-'));
  const file = join(dir, 'probe');
  writeFileSync(file, '');
  try {
    execFileSync('chattr', ['+i', file], { stdio: 'ignore' });
    execFileSync('chattr', ['-i', file], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  const name = 'removing a saved account keeps it listed while its sign-in cannot be deleted';
  if (!immutableFlagHeld()) return console.log(`skip - ${name} (the immutable flag is not available here: chattr +i needs root)`);
  await check(name, async () => {
    let frozen = null;
    const flag = (sign) => execFileSync('chattr', [`${sign}i`, frozen]);
    const host = await startHost({
      settings: { locale: 'fr', onboardingDone: true },
      prepare: async ({ dataRoot }) => {
        const accounts = join(dataRoot, 'accounts');
        mkdirSync(join(accounts, 'gone'), { recursive: true });
        frozen = join(accounts, 'gone', 'auth.json');
        writeFileSync(frozen, JSON.stringify({ u: { access_token: 'secret', email: 'gone@example.invalid' } }));
        const index = { activeId: 'keep', profiles: [account('keep', 'Garder'), account('gone', 'Partir')] };
        writeFileSync(join(accounts, 'index.json'), JSON.stringify(index, null, 2));
        // Not even root may delete an immutable file: the removal meets a sign-in it cannot delete.
        flag('+');
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR' });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/official';
      });
      await page.getByTestId('account-section').waitFor();
      await waitFor(async () => (await page.getByTestId('account-item').count()) === 2, { what: 'two saved accounts' });
      const gone = page.getByTestId('account-item').filter({ hasText: 'Partir' });
      const remove = async () => {
        await gone.getByTestId('account-remove').click();
        await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Supprimer' }).click();
      };

      await remove();
      await page.getByTestId('account-error').waitFor({ timeout: 10_000 });
      const error = await page.getByTestId('account-error').textContent();
      expectEqual(error.startsWith('Impossible de supprimer « Partir » ; le compte reste dans la liste.'), true, `error shown: ${error}`);
      expectEqual(error.includes('could not delete the saved sign-in of account gone'), true, `the host's reason: ${error}`);
      expectEqual(await page.getByTestId('account-item').count(), 2, 'accounts listed after the refused removal');
      expectEqual(existsSync(frozen), true, 'saved sign-in after the refused removal');
      await shot(page, 'account-remove-refused');

      flag('-');
      await remove();
      await waitFor(async () => (await page.getByTestId('account-item').count()) === 1, { what: 'one saved account' });
      expectEqual(await page.getByTestId('account-error').count(), 0, 'no error after the removal');
      expectEqual(existsSync(join(host.dataRoot, 'accounts', 'gone')), false, 'saved sign-in deleted');
      expectEqual(await page.getByTestId('account-label').textContent(), 'Garder', 'the account left');
      await shot(page, 'account-removed');
      await assertClean();
      await close();
    } finally {
      if (frozen && existsSync(frozen)) flag('-');
      await host.stop();
    }
  });
}
