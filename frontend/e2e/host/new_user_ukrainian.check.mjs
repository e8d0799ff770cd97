// A first-time user who reads Ukrainian walks the panels beyond the chat against the real host,
// on a desktop window and on a phone (390×844) through the mirror: extensions (a plugin installed
// from a local source, switched off and on, removed), automations (one made on a schedule, run by
// hand, one that fails), the task board, the terminal (typed into, then on a phone-wide window),
// an SSH host that cannot be reached, a chat-platform bot with a wrong token, voice settings and
// the doctor with its support bundle. No screen shows English that Ukrainian says in its own
// words, none is wider than the window, no word is broken where it would fit whole, and the
// keyboard alone reaches every control of each page, with its focus shown.
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startImFake } from './imfake.mjs';
import { DESKTOP, PHONE, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const uk = wordsOf('uk');

const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };
const STANDINS = fileURLToPath(new URL('../../../tests/standins', import.meta.url));

/** A folder holding only OpenSSH's client, to put first on the host's PATH. */
function realSsh(base) {
  const dir = join(base, 'ssh-bin');
  mkdirSync(dir, { recursive: true });
  symlinkSync('/usr/bin/ssh', join(dir, 'ssh'));
  return dir;
}

const TG_TOKEN = '123456789:AAtelegramFakeToken_abcdefghij';

/** One trusted project "demo" and, where asked, one that is not trusted ("locked"). */
const seedProjects = (h) => {
  const row = (id, name, trusted) => {
    const path = join(h.base, 'work', name);
    mkdirSync(path, { recursive: true });
    return { id, name, path, trusted, pathOk: true, pinned: false, system: false, lastOpenedAt: '2026-03-01T10:00:00Z' };
  };
  writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([row('p-demo', 'demo', true), row('p-locked', 'locked', false)], null, 2));
  const due = new Date(Date.now() - 60_000).toISOString();
  const older = new Date(Date.now() - 3_600_000).toISOString();
  const automation = (id, title, projectId) => ({ id, title, prompt: 'Звіт за день', projectId, frequency: 'daily', time: '09:00', createdAt: older, updatedAt: older, nextRunAt: due });
  writeFileSync(join(h.dataRoot, 'automations.json'), JSON.stringify([automation('a-broken', 'Заблоковано', 'p-locked'), automation('a-report', 'Звіт', 'p-demo')]));
  // an SSH host nobody answers at: a closed loopback port
  mkdirSync(join(h.home, '.ssh'), { recursive: true });
  writeFileSync(join(h.home, '.ssh', 'config'), 'Host nowhere\n  HostName 127.0.0.1\n  Port 1\n  User dev\n  ConnectTimeout 3\n');
};

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Ukrainian', lang: 'uk', locale: 'uk-UA', fixtureNames: ['demo', 'locked', 'nowhere', 'tools'], wholeWords: true });
  const { faults, snap } = walk;
  const inUkrainian = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'uk' || null, { what: 'the page in Ukrainian' });
    await page.waitForTimeout(400);
  };
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user uk (${label}): extensions, automations, the task board, the terminal, SSH, bridges, voice and the doctor`, async () => {
      const base = mkdtempSync(join(tmpdir(), 'vorrel-uk-e2e-'));
      const fake = await startImFake('telegram', base, { telegram: { token: TG_TOKEN } });
      const host = await startHost({
        settings: { ...readySettings, locale: 'uk' },
        prepare: seedProjects,
        env: {
          VORREL_REMOTE_IM_BASE_TELEGRAM: fake.ready.baseUrl,
          VORREL_REMOTE_IM_CA_FILE: fake.ready.ca,
          // OpenSSH's own client, not the stand-in, tries the SSH host
          PATH: `${realSsh(base)}:${STANDINS}:/usr/local/bin:/usr/bin:/bin`,
          SHELL: '/bin/bash',
        },
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport, locale: 'uk-UA' });
        const problems = [];
        const look = async (where, name) => {
          problems.push(...(await faults(page, `${label} ${where}`)));
          if (name) await snap(page, `${label}-${name}`);
        };
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inUkrainian(page);
        const step = walk.stepsOn(page, label, problems);
        try {
        await step('extensions', async () => {
        // Extensions: a plugin from a local source, trusted, switched off and on, removed
        await go(page, '#/settings/extensions/plugins');
        const plugins = page.getByTestId('plugins-section');
        await plugins.waitFor();
        await page.waitForTimeout(600);
        await look('plugins', 'plugins');
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} plugins`)));
        await page.getByTestId('plugin-install-source').fill('tools');
        await page.getByTestId('plugin-install').click();
        const trust = page.getByTestId('plugin-install-dialog');
        await trust.waitFor();
        await look('plugin trust dialog', 'plugin-trust');
        await page.keyboard.press('Escape');
        await trust.waitFor({ state: 'detached', timeout: 5_000 }).catch(() => problems.push(`${label}: Escape leaves the trust dialog open`));
        if (await trust.count()) await trust.getByRole('button').last().click();
        await snap(page, `${label}-after-trust-escape`);
        if (!(await page.getByTestId('settings-overlay').count())) problems.push(`${label}: Escape in the trust dialog closes Settings too`);
        await go(page, '#/settings/extensions/plugins');
        await plugins.waitFor();
        await page.getByTestId('plugin-install-source').fill('tools');
        await page.getByTestId('plugin-install').click();
        await trust.getByTestId('plugin-install-trust').click();
        const row = page.locator('[data-testid="plugin-row"][data-name="tools"]');
        await row.waitFor({ timeout: 20_000 });
        await page.waitForTimeout(400);
        await look('plugin installed', 'plugin-installed');
        await row.getByTestId('plugin-switch').click();
        await waitFor(async () => (await invoke('plugins_list')).plugins[0]?.enabled === false, { ms: 15_000, what: 'switched off' });
        await row.getByTestId('plugin-switch').click();
        await waitFor(async () => (await invoke('plugins_list')).plugins[0]?.enabled === true, { ms: 15_000, what: 'switched on' });
        // what was done is said in Ukrainian; the agent CLI's own English only folded under it
        const notice = page.getByTestId('plugins-notice');
        await notice.waitFor();
        if (!(await notice.locator('p').innerText()).includes('увімкнено')) problems.push(`${label}: the plugin switched on said as ${JSON.stringify(await notice.innerText())}`);
        await row.getByTestId('plugin-uninstall').click();
        const confirm = page.getByTestId('confirm-dialog');
        await confirm.waitFor();
        await look('plugin remove', 'plugin-remove');
        await confirm.getByRole('button', { name: 'Видалити' }).click();
        await row.waitFor({ state: 'detached', timeout: 15_000 });
        await look('plugin removed');

        });
        await step('Voice settings', async () => {
        // Voice settings and the chat-platform bridges
        await go(page, '#/settings/general/voice');
        await page.getByTestId('settings-page-general-voice').first().waitFor();
        await page.waitForTimeout(600);
        await look('voice', 'voice');
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} voice`)));

        await go(page, '#/settings/remote_im/im');
        await page.getByTestId('remote-im-section').waitFor();
        await page.waitForTimeout(600);
        await look('bridges', 'bridges');
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} bridges`)));
        await page.getByTestId('remote-im-add').click();
        await page.getByTestId('remote-im-form').waitFor();
        await page.getByTestId('remote-im-kind').selectOption('telegram');
        await page.getByTestId('remote-im-name').fill('робочий-бот');
        await page.getByTestId('remote-im-secret-token').fill('987654321:AAwrongToken_zyxwvutsrqponmlkjih');
        await page.getByTestId('remote-im-allow').fill('42');
        await page.waitForTimeout(300);
        await look('bridge form', 'bridge-form');
        await page.getByTestId('remote-im-save').click();
        // the platform turns the token away: the bot's line says so in Ukrainian, with what to do
        const link = page.locator('[data-testid="remote-im-link"][data-link="failed"]');
        await link.waitFor({ timeout: 30_000 });
        const refused = await link.innerText();
        if (/Unauthorized/.test(refused) || !/токен/i.test(refused)) problems.push(`${label}: the refused token said as ${JSON.stringify(refused)}`);
        await link.scrollIntoViewIfNeeded();
        await look('bridge wrong token', 'bridge-wrong-token');

        });
        await step('SSH', async () => {
        // SSH: a host nobody answers at
        await go(page, '#/settings/runtime/ssh');
        const ssh = page.getByTestId('ssh-section');
        await ssh.waitFor();
        const sshRow = ssh.locator('[data-testid="ssh-host-row"][data-alias="nowhere"]');
        await sshRow.waitFor();
        await page.waitForTimeout(400);
        await look('ssh', 'ssh');
        problems.push(...(await keyboardFaults(page, '[data-testid="settings-overlay"]', `${label} ssh`)));
        await sshRow.getByTestId('ssh-test').click();
        await sshRow.getByTestId('ssh-test-result').waitFor({ timeout: 30_000 });
        await page.waitForTimeout(300);
        // what stopped it and where to look, in Ukrainian; no set-up commands for a host not reached
        const reason = sshRow.getByTestId('ssh-test-reason');
        if (!(await reason.count()) || !(await reason.innerText()).includes('nowhere')) problems.push(`${label}: the unreachable SSH host has no reason said`);
        if (await sshRow.getByTestId('ssh-setup').count()) problems.push(`${label}: set-up commands offered for a host not reached`);
        await look('ssh unreachable', 'ssh-unreachable');
        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached', timeout: 5_000 }).catch(() => problems.push(`${label}: Escape leaves Settings open`));

        });
        await step('Automations', async () => {
        // Automations: one made on a schedule through the form; of two due since a minute ago the
        // one in "demo" runs and the one in the project not trusted fails, said with what to do
        await go(page, '#/automations');
        await page.getByTestId('automations-pane').waitFor();
        await page.getByTestId('automation-row').first().waitFor();
        await page.waitForTimeout(400);
        await look('automations', 'automations');
        problems.push(...(await keyboardFaults(page, '[data-testid="automations-pane"]', `${label} automations`)));
        await page.getByTestId('automation-new').click();
        await page.getByTestId('automation-form').waitFor();
        await page.getByTestId('automation-title').fill('Щоденний підсумок');
        await page.getByTestId('automation-prompt').fill('Підсумуй зміни за день');
        await page.getByTestId('automation-project').selectOption('p-demo');
        await page.getByTestId('automation-frequency').selectOption('daily');
        await page.getByTestId('automation-time').fill('09:00');
        await look('automation form', 'automation-form');
        problems.push(...(await keyboardFaults(page, '[data-testid="automation-form"]', `${label} automation form`)));
        await page.getByTestId('automation-save').click();
        const made = page.getByTestId('automation-row').filter({ hasText: 'Щоденний підсумок' });
        await made.waitFor();
        if (!(await made.getByTestId('automation-row-next').getAttribute('data-next-run-at'))) problems.push(`${label}: the new automation has no next run`);
        const report = page.locator('[data-automation-id="a-report"]');
        // One due automation fires a tick, the ticks 30 s apart and passed over while a turn runs:
        // the report may be the second of the two, behind a tick the walk's own chat kept busy.
        await waitFor(async () => !(await report.getByTestId('automation-row-last').textContent()).includes('ніколи'), { ms: 150_000, what: 'the due automation run' });
        const broken = page.locator('[data-automation-id="a-broken"]').getByTestId('automation-row-error');
        await broken.waitFor({ timeout: 60_000 });
        const said = await broken.textContent();
        if (/not trusted/.test(said) || !said.includes('locked')) problems.push(`${label}: the failed run said as ${JSON.stringify(said)}`);
        await look('automations ran and failed', 'automations-ran');

        });
        await step('The task board', async () => {
        // The task board
        await go(page, '#/kanban');
        await page.getByTestId('kanban-pane').waitFor();
        await page.waitForTimeout(600);
        await look('task board', 'kanban');
        problems.push(...(await keyboardFaults(page, '[data-testid="kanban-pane"]', `${label} task board`)));

        });
        await step('The doctor', async () => {
        // The doctor and a support bundle
        await go(page, '#/doctor');
        await page.getByTestId('doctor-summary').waitFor({ timeout: 20_000 });
        await page.waitForTimeout(600);
        await look('doctor', 'doctor');
        problems.push(...(await keyboardFaults(page, '[data-testid="doctor-view"]', `${label} doctor`)));
        await page.getByTestId('doctor-bundle').click();
        await page.getByTestId('doctor-bundle-outcome').waitFor({ timeout: 30_000 }).catch(() => problems.push(`${label}: the bundle export says nothing`));
        await page.waitForTimeout(300);
        await look('doctor bundle', 'doctor-bundle');

        });
        await step('The terminal', async () => {
        // The terminal
        await go(page, '#/');
        await page.getByTestId('composer-input').waitFor();
        // a new terminal takes the keyboard: what the user types next goes to its shell
        if (!(await walk.echoInNewTerminal(page, 'echo привіт-$((6*7))', 'привіт-42')))
          problems.push(`${label}: what was typed after opening a terminal did not reach it`);
        expectEqual(await page.getByTestId('terminal-screen').count(), 1, 'one terminal opened');
        await look('terminal', 'terminal');
        if (label === 'desktop') {
          await page.setViewportSize(PHONE);
          await page.waitForTimeout(800);
          await look('terminal at phone width', 'terminal-narrow');
        }
        });
        } catch (e) {
          await snap(page, `${label}-failed`);
          throw new Error(`${e.message}\nproblems so far: ${JSON.stringify(problems, null, 1)}`);
        }
        expectEqual(problems, [], `what the Ukrainian reader met (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
        await fake.stop?.();
      }
    });
  }

  await check('new user uk: on a phone through the mirror the automations, the task board, voice and the doctor read whole', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'uk' }, prepare: seedProjects, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'uk-UA' });
      const started = await invoke('mirror_start');
      phoneContext = await ctx.browser.newContext({ viewport: PHONE, locale: 'uk-UA', isMobile: true, hasTouch: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inUkrainian(phone);
      const problems = [];
      for (const [hash, ready, name] of [
        ['#/automations', 'automations-pane', 'automations'],
        ['#/kanban', 'kanban-pane', 'kanban'],
        ['#/doctor', 'doctor-view', 'doctor'],
        ['#/settings/general/voice', 'settings-overlay', 'voice'],
      ]) {
        await go(phone, hash);
        await phone.getByTestId(ready).first().waitFor({ timeout: 20_000 });
        await phone.waitForTimeout(800);
        problems.push(...(await faults(phone, `mirror ${name}`)));
        await snap(phone, `mirror-${name}`);
        // a command the phone may not call is said in words, never as the host's raw code
        if ((await phone.locator('body').innerText()).includes('UNSUPPORTED')) problems.push(`mirror ${name}: a raw UNSUPPORTED shown`);
      }
      await go(phone, '#/automations');
      await phone
        .getByTestId('automations-elsewhere')
        .waitFor({ timeout: 5_000 })
        .catch(() => problems.push('mirror automations: not said that they live on the computer'));
      // voice is set on the computer: the page says so by name and leads to what the phone may change
      await go(phone, '#/settings/general/voice');
      const elsewhere = phone.getByTestId('settings-mirror-elsewhere');
      await elsewhere.waitFor({ timeout: 5_000 }).catch(() => problems.push('mirror voice: an empty page, not said where voice is set'));
      if (await elsewhere.count()) {
        await snap(phone, 'mirror-voice-elsewhere');
        expectEqual((await elsewhere.innerText()).includes(uk['settings.tab.general.voice']), true, 'the page it names');
        await elsewhere.getByRole('button', { name: uk['settings.mirrorToComposer'] }).click();
        await phone.locator('.settings-overlay[data-tab="composer"]').waitFor();
        await phone.getByTestId('settings-mirror-elsewhere').waitFor({ state: 'detached' });
      }
      expectEqual(problems, [], 'what the Ukrainian reader met on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
