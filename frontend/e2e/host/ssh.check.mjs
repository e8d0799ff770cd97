// SSH workspaces against the real host and a real sshd on loopback (tests/fixtures/ssh), tried as
// a new user would: the SSH tab lists the configured alias, Test shows it connected with a
// latency and the agent CLI found, the shared connection is kept open and closed again, an SSH
// project is added with its folder picked in the remote folder browser, and one of its files is
// edited and saved on the host, with the conflict notice after a change made there; one of the
// agent's sessions on the host is opened as a chat and continued with the agent there.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { shownWhole } from './harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const repo = resolve(here, '../../..');

/** The argument lists the ssh wrapper recorded, oldest first. */
function sshRuns(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8')
    .split('\x1e\n')
    .filter(Boolean)
    .map((record) => record.split('\0').slice(1, -1));
}

/** The sockets in the control folder (named by ssh after the host, port and user). */
function sockets(dir) {
  return readdirSync(dir).filter((name) => lstatSync(join(dir, name)).isSocket());
}

async function startSshd(waitFor) {
  const root = mkdtempSync('/tmp/vssh-');
  const child = spawn('/usr/bin/python3', [join(repo, 'tests/fixtures/ssh/sshd_fixture.py'), root], {
    detached: true,
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const ready = join(root, 'fixture.json');
  await waitFor(() => existsSync(ready), { ms: 20_000, what: 'the sshd fixture to listen' });
  const info = JSON.parse(readFileSync(ready, 'utf8'));
  return {
    ...info,
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
      await new Promise((done) => (child.exitCode !== null ? done() : child.on('exit', done)));
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  const name = 'ssh: the SSH tab tests a host and keeps its connection; an SSH project is added from the remote folder browser, its file edited through a conflict and a host session continued here';
  // Started by a user other than root, sshd logs in only that user, and not at all when the
  // account is locked or has no shell (nobody): the fixture says so after a trial login.
  const sshd = await startSshd(waitFor);
  if (sshd.refused) {
    await sshd.stop();
    return console.log(`skip - ${name} (${sshd.refused})`);
  }
  await check(name, async () => {
    let host;
    try {
      host = await startHost({
        env: {
          HOME: sshd.home,
          PATH: `${sshd.bin}:${join(repo, 'tests/standins')}:/usr/local/bin:/usr/bin:/bin`,
          VORREL_APP_SSH_CM: sshd.cm,
        },
      });
      const { page, assertClean, close } = await openPage(host);
      await page.evaluate(() => (window.location.hash = '#/settings/runtime/ssh'));
      const section = page.getByTestId('ssh-section');
      const row = section.locator('[data-testid="ssh-host-row"][data-alias="vfix"]');
      await row.waitFor();
      await section.locator('[data-testid="ssh-host-row"][data-alias="vfix-inc"]').waitFor();
      expectEqual(await section.locator('[data-testid="ssh-host-row"]').count(), 9, 'the concrete hosts of the config and its include, no wildcards');

      await row.getByTestId('ssh-test').click();
      const result = row.getByTestId('ssh-test-result');
      await result.waitFor({ timeout: 20_000 });
      expectEqual(await result.getAttribute('data-ok'), 'true', 'the test answers ok');
      const latency = (await row.getByTestId('ssh-test-latency').textContent()) ?? '';
      if (!/\d+ ms/.test(latency)) throw new Error(`no latency shown: ${latency}`);
      expectEqual((await row.getByTestId('ssh-test-cli').textContent())?.startsWith('ok'), true, 'the agent CLI is found on the host');
      await row.getByTestId('ssh-setup').getByText('vorrel login --device-auth').waitFor();

      const watch = row.getByTestId('ssh-watch');
      await watch.click();
      await waitFor(async () => (await watch.isChecked()) && !(await watch.isDisabled()), { ms: 20_000, what: 'the connection to be kept open' });
      expectEqual(sockets(sshd.cm).length, 1, 'the master listens in the control folder');
      await watch.click();
      await waitFor(async () => !(await watch.isChecked()) && sockets(sshd.cm).length === 0, { ms: 20_000, what: 'the connection to close' });

      // First contact: a host whose key is not known yet is refused, with ssh's own words in full
      // and the login that records the key; a changed key only with ssh's whole warning.
      const unknown = section.locator('[data-testid="ssh-host-row"][data-alias="vfix-unknown"]');
      await unknown.getByTestId('ssh-test').click();
      const refusal = unknown.getByTestId('ssh-test-result');
      await refusal.waitFor({ timeout: 20_000 });
      expectEqual(await refusal.getAttribute('data-code'), 'host_key', 'an unknown key is a host-key failure');
      const said = (await unknown.getByTestId('ssh-test-error').textContent()) ?? '';
      if (!/No ED25519 host key is known for \[127\.0\.0\.1\]:\d+[\s\S]*Host key verification failed\.$/.test(said)) throw new Error(`ssh's text not shown whole: ${said}`);
      expectEqual(await unknown.getByTestId('ssh-host-key-help').getAttribute('data-changed'), 'false', 'the key can be accepted');
      await shownWhole(unknown.getByTestId('ssh-accept-key-cmd-text'), `ssh -F '${sshd.home}/.ssh/config' vfix-unknown`, { exact: true });
      const changed = section.locator('[data-testid="ssh-host-row"][data-alias="vfix-changed"]');
      await changed.getByTestId('ssh-test').click();
      await changed.getByTestId('ssh-test-result').waitFor({ timeout: 20_000 });
      const warning = (await changed.getByTestId('ssh-test-error').textContent()) ?? '';
      for (const part of ['REMOTE HOST IDENTIFICATION HAS CHANGED!', 'SHA256:', 'ssh-keygen -f', 'Host key verification failed.'])
        if (!warning.includes(part)) throw new Error(`the changed-key warning lacks ${part}: ${warning}`);
      expectEqual(await changed.getByTestId('ssh-host-key-help').getAttribute('data-changed'), 'true', 'a changed key is not offered for acceptance');
      expectEqual(sockets(sshd.cm).length, 0, 'nothing connected to the changed host');

      await page.evaluate(() => (window.location.hash = '#/'));
      await page.getByTestId('sidebar-add-ssh-project').click();
      const dialog = page.getByTestId('ssh-add-dialog');
      await dialog.waitFor();
      await waitFor(async () => (await dialog.getByTestId('ssh-browser-path').textContent()) === sshd.remote, { ms: 20_000, what: 'the remote home listed' });
      await dialog.locator('[data-testid="ssh-browser-dir"][data-name="proj"]').click();
      await waitFor(async () => (await dialog.getByTestId('ssh-browser-path').textContent()) === `${sshd.remote}/proj`, { what: 'the project folder listed' });
      await dialog.locator('[data-testid="ssh-browser-dir"][data-name="src"]').waitFor();
      await dialog.getByTestId('ssh-add-confirm').click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByTestId('sidebar').getByText('vfix:proj', { exact: true }).first().waitFor();

      // The project's files on the host: open, edit, save; a change on the host first is a conflict.
      await page.getByTestId('sidebar').getByRole('button', { name: 'New chat in vfix:proj' }).click();
      const panel = page.getByTestId('side-workbench');
      await panel.getByTestId('side-toggle').click();
      const files = panel.getByTestId('ssh-files');
      await files.locator('[data-testid="ssh-file-row"][data-path="README.md"]').click();
      const editor = files.getByTestId('ssh-editor-text');
      await waitFor(async () => (await editor.inputValue()) === '# Remote project\n', { what: 'the remote file in the editor' });
      await editor.fill('# Remote project\nedited here\n');
      await files.getByTestId('ssh-editor-save').click();
      await files.getByTestId('ssh-files-ok').waitFor();
      expectEqual(readFileSync(join(sshd.remote, 'proj', 'README.md'), 'utf8'), '# Remote project\nedited here\n', 'the save reached the host');
      const later = new Date(Date.now() + 5000);
      writeFileSync(join(sshd.remote, 'proj', 'README.md'), 'changed on the host\n');
      utimesSync(join(sshd.remote, 'proj', 'README.md'), later, later);
      await editor.fill('my second edit\n');
      await files.getByTestId('ssh-editor-save').click();
      await files.getByTestId('ssh-files-conflict').waitFor();
      expectEqual(readFileSync(join(sshd.remote, 'proj', 'README.md'), 'utf8'), 'changed on the host\n', 'the conflict left the host file alone');
      await files.getByTestId('ssh-conflict-reload').click();
      await waitFor(async () => (await editor.inputValue()) === 'changed on the host\n', { what: "the host's version loaded" });

      // A folder gone from the host since the tree was listed says so in words, not as a code.
      renameSync(join(sshd.remote, 'proj', 'src'), join(sshd.remote, 'src-moved'));
      try {
        await files.locator('[data-testid="ssh-file-row"][data-path="src"]').click();
        const gone = files.locator('.side-tree [role="alert"]');
        await gone.waitFor({ timeout: 20_000 });
        expectEqual(await gone.textContent(), 'That is not a folder on the host.', 'the vanished folder is explained');
        await files.locator('[data-testid="ssh-file-row"][data-path="src"]').click();
      } finally {
        renameSync(join(sshd.remote, 'src-moved'), join(sshd.remote, 'proj', 'src'));
      }

      // The agent's sessions on the host, newest first; one deleted there.
      const sessions = files.getByTestId('ssh-sessions');
      await sessions.locator('[data-testid="ssh-session-row"]').first().waitFor({ timeout: 20_000 });
      const ids = await sessions.locator('[data-testid="ssh-session-row"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-id')));
      expectEqual(ids.join(','), 'sess-new,sess-old', 'the host sessions, newest first');
      await sessions.locator('[data-testid="ssh-session-row"][data-id="sess-old"]').getByTestId('ssh-session-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await sessions.locator('[data-testid="ssh-session-row"][data-id="sess-old"]').waitFor({ state: 'detached' });
      const encoded = [...`${sshd.remote}/proj`].map((c) => (/[A-Za-z0-9._~-]/.test(c) ? c : `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`)).join('');
      expectEqual(existsSync(join(sshd.remote, '.vorrel', 'sessions', encoded, 'sess-old')), false, 'the session folder is gone from the host');

      // A host session opened here shows its messages and goes on with the agent on the host.
      await sessions.locator('[data-testid="ssh-session-row"][data-id="sess-new"]').getByTestId('ssh-session-open').click();
      const chat = page.getByTestId('chat');
      await waitFor(async () => {
        const text = await chat.innerText();
        return text.includes('What is in proj?') && text.includes('A README and a src folder.');
      }, { ms: 20_000, what: "the host session's messages in the chat" });
      await page.getByTestId('sidebar').getByText('What is in proj?', { exact: true }).first().waitFor();
      const agentRuns = () => sshRuns(sshd.log).filter((args) => /exec \/bin\/sh -c .*agent/s.test(args.at(-1) ?? '')).length;
      const before = agentRuns();
      await page.getByTestId('composer-input').fill('hello host');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await chat.innerText()).includes('You said: hello host'), { ms: 40_000, what: "the host agent's reply" });
      expectEqual(agentRuns() > before, true, 'the agent was started on the host through ssh');

      // The chat's slash menu offers the project's skills as the host has them (the host is this
      // machine here: the recorded scan shows they were read through ssh).
      const skillScans = () => sshRuns(sshd.log).filter((args) => (args.at(-1) ?? '').includes('VORREL_APP_SKILLS')).length;
      await page.getByTestId('composer-input').fill('/remote');
      await page.getByTestId('slash-menu').getByText('/remote-skill').waitFor({ timeout: 30_000 });
      await page.getByTestId('composer-input').fill('');
      expectEqual(skillScans() > 0, true, "the chat's skills were read on the host");
      const scansBefore = skillScans();

      // A page on the host's loopback opens through the tunnel (fetched here, as the side browser would).
      const web = createServer((req, res) => res.end(`host page ${req.url}`));
      await new Promise((done) => web.listen(0, '127.0.0.1', done));
      try {
        const tunnel = files.getByTestId('ssh-tunnel');
        await tunnel.getByTestId('ssh-tunnel-url').fill(`http://localhost:${web.address().port}/app?x=1#top`);
        await tunnel.getByTestId('ssh-tunnel-open').click();
        const link = tunnel.getByTestId('ssh-tunnel-link');
        await link.waitFor({ timeout: 30_000 });
        const display = (await link.textContent()) ?? '';
        if (!/^http:\/\/127\.0\.0\.1:\d+\/app\?x=1#top$/.test(display)) throw new Error(`unexpected displayUrl ${display}`);
        expectEqual(await (await fetch(display)).text(), 'host page /app?x=1', 'the tunnel reaches the page on the host');
      } finally {
        web.close();
      }

      // Settings › Skills reads an SSH project's skills on its host.
      await page.evaluate(() => (window.location.hash = '#/settings/extensions/skills'));
      const skills = page.getByTestId('skills-section');
      await skills.getByTestId('skills-project').selectOption({ label: 'vfix:proj (on vfix)' });
      await skills.locator('[data-testid="skill-row"][data-name="remote-skill"]').waitFor({ timeout: 30_000 });
      // the scan's log line may land a moment after the rows show: wait for it, not a fixed time
      await waitFor(() => skillScans() > scansBefore || null, { ms: 30_000, what: 'the Skills tab read them on the host' });
      await assertClean();
      await close();
    } finally {
      await host?.stop();
      await sshd.stop();
    }
  });
}
