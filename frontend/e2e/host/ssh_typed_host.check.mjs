// Adding an SSH project with no SSH configuration, as a new user would: the dialog takes a typed
// host (an alias or host name as it stands; user@host:port as the configuration lines it needs),
// and a host that does not answer is told in the page's words with ssh's own detail below, in
// English and in French.
import { mkdtempSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const standins = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../tests/standins');
const WORDS = {
  en: { connect: 'Nothing answered at 127.0.0.1', config: 'add these lines to', hint: 'is connected through your SSH configuration' },
  fr: { connect: 'Personne n’a répondu à 127.0.0.1', config: 'ajoutez ces lignes à', hint: 'passe par votre configuration SSH' },
};

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  for (const [locale, words] of Object.entries(WORDS)) {
    await check(`ssh typed host (${locale}): a host is typed when the configuration lists none, and a refusal reads in the page's words`, async () => {
      // the real OpenSSH client before the stand-ins (the agent CLI's among them); HOME has no ~/.ssh/config
      // ssh's control sockets in a short folder of this check's (the host's own fallback is a
      // shared folder of /tmp), removed after it
      const cm = mkdtempSync('/tmp/vcm-');
      const host = await startHost({
        settings: { locale, onboardingDone: true },
        env: { PATH: `/usr/local/bin:/usr/bin:/bin:${standins}`, VORREL_APP_SSH_CM: cm },
      });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.getByTestId('sidebar-add-ssh-project').click();
        const dialog = page.getByTestId('ssh-add-dialog');
        const field = dialog.getByTestId('ssh-add-typed');
        await field.waitFor();
        expectEqual(await dialog.getByTestId('ssh-add-host').count(), 0, 'no list of configured hosts');

        await field.fill('me@127.0.0.1:2222');
        const config = dialog.getByTestId('ssh-typed-config-text');
        await config.waitFor();
        expectEqual(await config.textContent(), 'Host 127.0.0.1\n  HostName 127.0.0.1\n  User me\n  Port 2222', 'the lines a user and port need');
        if (!(await dialog.getByTestId('ssh-typed-config').innerText()).includes(words.config)) throw new Error('the lines are not introduced in the page language');
        expectEqual(await dialog.getByTestId('ssh-add-typed-connect').isDisabled(), true, 'no connect before the lines are in the configuration');
        await shot(page, `ssh-typed-config-${locale}`);

        await field.fill('two words');
        await dialog.getByTestId('ssh-typed-invalid').waitFor();

        // nothing listens on the loopback's ssh port here: ssh's refusal, in the page's words
        await field.fill('127.0.0.1');
        await field.press('Enter');
        const error = dialog.getByTestId('ssh-add-error');
        await error.waitFor({ timeout: 20_000 });
        const said = (await dialog.getByTestId('ssh-add-error-words').textContent()) ?? '';
        const detail = (await dialog.getByTestId('ssh-add-error-detail').textContent()) ?? '';
        if (!said.startsWith(words.connect)) throw new Error(`the refusal reads "${said}"`);
        if (!/Connection refused/.test(detail)) throw new Error(`ssh's detail is "${detail}"`);
        if (/^\s*connect:/.test(said) || /^\s*connect:/.test(detail)) throw new Error('an English code leads the error');
        await shot(page, `ssh-typed-refused-${locale}`);
        // the refusal was of that host: typing another takes it away
        await field.fill('127.0.0.');
        await error.waitFor({ state: 'detached', timeout: 2000 });
        // the hint says how a user or port is reached, not that the field takes them as they stand
        if (!(await dialog.locator('#ssh-typed-hint').innerText()).includes(words.hint)) throw new Error('the hint does not say that a port goes through the configuration');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        rmSync(cm, { recursive: true, force: true });
      }
    });
  }
}
