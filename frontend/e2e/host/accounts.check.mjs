// Settings → Account against the real host: the CLI stand-in's device sign-in, the saved
// account it leaves, and switching to another saved account.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The stand-in writes its own fields at the top level; the entry the host reads sits under an id.
const entry = { access_token: 'standin-token', email: 'standin@example.invalid' };

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('device sign-in shows the code, completes, and the account can be switched', async () => {
    const host = await startHost({ standin: { vorrel: { authJson: { 'standin-user': entry } } } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/account/official';
      });
      await page.getByTestId('account-section').waitFor().catch(async (e) => {
        throw new Error(`${e.message}\n${(await page.locator('body').innerText()).slice(0, 600)}`);
      });
      await page.getByTestId('account-login-device').click();
      await page.getByTestId('account-device-code').waitFor({ timeout: 40_000 }).catch(async (e) => {
        throw new Error(`${e.message}\n${host.output().slice(-1500)}`);
      });
      expectEqual(await page.getByTestId('account-device-code').textContent(), 'STAND-1234', 'device code');
      await page.getByTestId('account-item').first().waitFor();
      expectEqual(await page.getByTestId('account-item').count(), 1, 'saved accounts after sign-in');
      expectEqual(
        (await page.getByTestId('account-identity').textContent()).includes('standin@example.invalid'),
        true,
        'signed-in identity',
      );
      await shot(page, 'account-signed-in');

      // A second saved account, as another sign-in would have left it.
      const second = { 'other-user': { access_token: 'other-token', email: 'other@example.invalid' } };
      mkdirSync(join(host.dataRoot, 'accounts', 'second'), { recursive: true });
      writeFileSync(join(host.dataRoot, 'accounts', 'second', 'auth.json'), JSON.stringify(second));
      const indexPath = join(host.dataRoot, 'accounts', 'index.json');
      const index = JSON.parse(readFileSync(indexPath, 'utf8'));
      index.profiles.push({ id: 'second', email: 'other@example.invalid', displayName: null, label: 'Other', updatedAt: 't' });
      writeFileSync(indexPath, JSON.stringify(index, null, 2));
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await page.getByTestId('account-section').waitFor();
      await waitFor(async () => (await page.getByTestId('account-item').count()) === 2, { what: 'two saved accounts' });
      await page.getByTestId('account-item').nth(1).getByTestId('account-switch').click();
      await waitFor(
        async () => (await page.getByTestId('account-identity').textContent()).includes('other@example.invalid'),
        { ms: 20_000, what: 'identity after the switch' },
      );
      const installed = JSON.parse(readFileSync(join(host.home, '.vorrel', 'auth.json'), 'utf8'));
      expectEqual(installed['other-user']?.email, 'other@example.invalid', 'sign-in file after the switch');
      await shot(page, 'account-switched');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
