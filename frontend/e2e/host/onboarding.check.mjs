// A new user's first minutes against the real host on the headless shell: the set-up screen
// with no agent CLI anywhere installs one from a local download mirror (a failure first, then
// the install with its progress), after which the chat answers; the command palette reaches
// chats, settings and commands; the tour and the release notes show once; the sandbox wizard
// changes a project's profile only on Apply.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildMirror, startHostWithMirror } from './cli_mirror.mjs';
import { shownWhole } from './harness.mjs';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');

async function openChatPage(openPage, host) {
  const opened = await openPage(host);
  await opened.page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
  return opened;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('onboarding: with no agent CLI the set-up screen installs one from the mirror with progress, shows a failure first, and then the chat answers', async () => {
    const { host: second, dir, stop } = await startHostWithMirror(startHost);
    try {
      const { page, invoke, assertClean, close } = await openPage(second);
      const wizard = page.getByTestId('setup-wizard');
      await wizard.waitFor({ timeout: 20_000 });
      expectEqual(await page.getByTestId('composer-input').count(), 0, 'the workbench waits behind the set-up');
      expectEqual((await invoke('settings_get')).setupWizardCompleted, false, 'nothing stored on showing the screen');

      // the mirror has nothing yet: the install says why and stores nothing
      await page.getByTestId('setup-install').click();
      await page.getByTestId('setup-install-error').waitFor({ timeout: 30_000 });
      const failure = await page.getByTestId('setup-install-error').innerText();
      expectEqual(failure.startsWith('The install failed: ') && failure.length > 'The install failed: '.length, true, `the failure text: ${failure}`);
      expectEqual(await invoke('probe_cli', { manualPath: null }).then((p) => p.found), false, 'still no CLI');

      // the build is published: the second try shows its progress and ends with the CLI found
      buildMirror(dir, '0.2.152');
      await page.evaluate(() => {
        window.__phases = [];
        window.__VORREL_INTERNALS__.listen('setup://cli-install-progress', (p) => window.__phases.push(p.phase));
      });
      await page.getByTestId('setup-install').click();
      await page.getByTestId('setup-found').waitFor({ timeout: 60_000 });
      const phases = await page.evaluate(() => [...new Set(window.__phases)]);
      expectEqual(phases.includes('downloading') && phases.at(-1) === 'done', true, `progress phases ${phases}`);
      expectEqual((await page.getByTestId('setup-found-cli').innerText()).includes('vorrel 0.2.152 (mirror)'), true, 'the installed version');
      expectEqual((await invoke('settings_get')).setupWizardCompleted, false, 'still nothing stored before the user confirms');
      await shot(page, 'setup-found');
      await page.getByTestId('setup-use').click();

      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      const settings = await invoke('settings_get');
      expectEqual([settings.setupWizardCompleted, settings.setupSkipped, settings.manualCliPath], [true, false, null], 'the set-up is recorded');
      // a user who has just set up is shown the tour once
      await page.getByTestId('product-tour').waitFor();
      await page.getByTestId('tour-skip').click();
      await page.getByTestId('composer-input').fill('hello from a fresh install');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: hello from a fresh install'), { ms: 30_000, what: 'the reply' });

      // a reload goes straight to the workbench, without the set-up or the tour
      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      expectEqual([await page.getByTestId('setup-wizard').count(), await page.getByTestId('product-tour').count()], [0, 0], 'shown once');
      await assertClean();
      await close();
    } finally {
      await stop();
    }
  });

  await check('onboarding: skipping the set-up is stored and a wrong typed path is refused', async () => {
    const host = await startHost({ env: { PATH: '/usr/bin:/bin' } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
      await page.getByTestId('setup-path').fill('/opt/none/vorrel');
      await page.getByTestId('setup-path-check').click();
      await page.getByTestId('setup-note').waitFor();
      expectEqual(await page.getByTestId('setup-note').innerText(), 'No working Vorrel Build at /opt/none/vorrel.', 'the refusal');
      expectEqual(await page.getByTestId('setup-found').count(), 0, 'nothing to confirm');
      await page.getByTestId('setup-skip').click();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      const settings = await invoke('settings_get');
      expectEqual([settings.setupSkipped, settings.manualCliPath ?? null], [true, null], 'skipped, no path stored');
      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      expectEqual(await page.getByTestId('setup-wizard').count(), 0, 'a skipped set-up stays skipped');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('onboarding: a chosen file that is not the agent is refused with its answer, and another file can then be chosen', async () => {
    const host = await startHost({ env: { PATH: '/usr/bin:/bin' } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
      const checkPath = async (path) => {
        await page.getByTestId('setup-path').fill(path);
        await page.getByTestId('setup-path-check').click();
      };
      // ls answers --version too, but not as the agent
      await checkPath('/usr/bin/ls');
      await page.getByTestId('setup-note').waitFor();
      const refusal = await page.getByTestId('setup-note').innerText();
      expectEqual(refusal.startsWith('/usr/bin/ls is not the Vorrel agent: it answered "ls (GNU coreutils) '), true, `the refusal: ${refusal}`);
      expectEqual(await page.getByTestId('setup-found').count(), 0, 'nothing to confirm');

      const standin = join(repo, 'tests/standins/vorrel');
      await checkPath(standin);
      await page.getByTestId('setup-found').waitFor();
      await shownWhole(page.getByTestId('setup-found-cli'), `vorrel 0.2.151 (abc1234) at ${standin}`, { exact: true });
      expectEqual([await page.getByTestId('setup-note').count(), await page.getByTestId('setup-reason').count()], [0, 0], 'no refusal and no "not found" left');

      // found, the user may still change their mind
      await checkPath('/usr/bin/python3');
      await page.getByTestId('setup-note').waitFor();
      expectEqual((await page.getByTestId('setup-note').innerText()).startsWith('/usr/bin/python3 is not the Vorrel agent: it answered "Python 3.'), true, 'python refused');
      expectEqual(await page.getByTestId('setup-found').count(), 0, 'the offer is taken back');
      await checkPath(standin);
      await page.getByTestId('setup-found').waitFor();
      await page.getByTestId('setup-use').click();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      expectEqual((await invoke('settings_get')).manualCliPath, standin, 'the agent stored');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('onboarding: the command palette opens a chat by name, a settings page and a command, and still searches messages', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openChatPage(openPage, host);
      await page.getByTestId('composer-input').fill('the budget for March');
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('You said: the budget for March'), { ms: 30_000, what: 'reply' });
      const [budget] = await invoke('sessions_list');
      await invoke('session_rename', { id: budget.id, title: 'Quarterly budget' });
      const other = await invoke('session_create', { projectId: null, title: null, scheduled: null });
      await invoke('session_rename', { id: other.id, title: 'Release checklist' });
      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await page.locator(`[data-session-id="${other.id}"]`).first().click();
      await waitFor(async () => !(await page.getByTestId('chat').innerText()).includes('the budget for March'), { what: 'the other chat shown' });

      await page.keyboard.press('Control+k');
      const palette = page.getByTestId('command-palette');
      await palette.waitFor();
      expectEqual(await page.getByTestId('search-dialog').count(), 0, 'one box, not two');
      await page.getByTestId('search-input').fill('qbudg');
      await waitFor(async () => (await page.getByTestId('palette-item').first().getAttribute('data-entry')) === `chat:${budget.id}`, { what: 'the chat first' });
      await page.keyboard.press('Enter');
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('the budget for March'), { what: 'the chat opened by name' });
      expectEqual(await palette.count(), 0, 'the palette closes');

      // the word itself opens the settings, not the command of that name in the composer; their
      // code arrives late (a slow disk), and the palette, opened again meanwhile, keeps the focus
      // and the keys when they show
      let settingsCode = null;
      const held = new Promise((resolve) => (settingsCode = resolve));
      await page.route('**/assets/SettingsOverlay-*.js', async (route) => {
        await held;
        await route.continue();
      });
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('settings');
      await page.keyboard.press('Enter');
      await waitFor(() => page.evaluate(() => window.location.hash.startsWith('#/settings')), { what: 'the settings opened' });

      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('runtime ssh');
      settingsCode();
      await page.locator('.settings-overlay').waitFor();
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'search-input', 'the palette keeps the focus');
      await page.keyboard.press('Enter');
      await waitFor(() => page.evaluate(() => window.location.hash === '#/settings/runtime/ssh'), { what: 'the settings page' });
      expectEqual(await palette.count(), 0, 'the palette closes on the page it chose');

      // from the settings a command goes to the chat's composer
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('/compact');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await page.getByTestId('composer-input').inputValue()) === '/compact ', { what: 'the command in the composer' });

      // words of a message find its chat too, and Escape closes
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('March');
      await page.getByTestId('search-hit').first().waitFor({ timeout: 10_000 });
      await page.keyboard.press('Escape');
      expectEqual(await page.getByTestId('command-palette').count(), 0, 'Escape closes');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('onboarding: the tour walks back and forth and is stored; the release notes show once after an update', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openChatPage(openPage, host);
      expectEqual(await page.getByTestId('whats-new').count(), 0, 'a new user gets no release notes');
      expectEqual(await page.evaluate(() => localStorage.getItem('vorrel-app.whatsNew.firstSeenVersion')), '0.2.33', 'the first version recorded');

      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('product tour');
      await page.keyboard.press('Enter');
      const tour = page.getByTestId('product-tour');
      await tour.waitFor();
      const step = () => tour.getAttribute('data-step');
      await page.getByTestId('tour-next').click();
      await page.getByTestId('tour-next').click();
      expectEqual(await step(), 'prompts', 'two steps on');
      await page.getByTestId('tour-back').click();
      expectEqual(await step(), 'composer', 'one back');
      for (let i = 0; i < 3; i++) await page.getByTestId('tour-next').click();
      await page.getByTestId('tour-done').click();
      expectEqual(await tour.count(), 0, 'the tour ends');
      expectEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vorrel.productTutorial.v1'))).status, 'done', 'stored');

      // the page of an older version was seen: the notes of this one show, once
      await page.evaluate(() => localStorage.setItem('vorrel-app.whatsNew.seenVersion', '0.2.20'));
      await page.reload();
      const notes = page.getByTestId('whats-new');
      await notes.waitFor({ timeout: 20_000 });
      expectEqual((await notes.innerText()).includes('What’s new in 0.2.33'), true, 'the version');
      for (const s of ['added', 'changed', 'fixed']) expectEqual(await page.getByTestId(`whats-new-${s}`).count(), 1, s);
      await page.getByTestId('whats-new-close').click();
      await page.reload();
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      expectEqual(await page.getByTestId('whats-new').count(), 0, 'once per version');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('onboarding: the sandbox wizard changes a project’s profile only on Apply', async () => {
    const host = await startHost({
      prepare: async (h) => {
        const dir = join(h.base, 'work', 'boxed');
        mkdirSync(dir, { recursive: true });
        const project = { id: 'p-boxed', name: 'boxed', path: dir, trusted: true, lastOpenedAt: '2026-03-01T10:00:00Z', pathOk: true, pinned: false, system: false };
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openChatPage(openPage, host);
      const profile = async () => (await invoke('projects_list')).find((p) => p.id === 'p-boxed').sandboxProfile ?? null;
      const openWizard = async () => {
        await page.getByTestId('project-menu-button').first().click();
        await page.getByTestId('project-sandbox-wizard').click();
        await page.getByTestId('sandbox-wizard').waitFor();
      };
      await openWizard();
      await page.getByTestId('sandbox-choice-read-only').check();
      await page.getByTestId('sandbox-review-button').click();
      await page.getByTestId('sandbox-review').waitFor();
      await page.getByTestId('sandbox-cancel').click();
      expectEqual(await profile(), null, 'cancel changes nothing');

      await openWizard();
      await page.getByTestId('sandbox-choice-read-only').check();
      await page.getByTestId('sandbox-review-button').click();
      expectEqual((await page.getByTestId('sandbox-review').innerText()).includes('“As in Settings” to “Read-only”'), true, 'the review');
      await page.getByTestId('sandbox-apply').click();
      await waitFor(async () => (await profile()) === 'read-only', { what: 'the profile stored' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
