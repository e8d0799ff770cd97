// The Automations view against the real host and the agent CLI stand-in, tried as a new user
// would: a daily automation made for the next minute fires once into a new chat (the loop and a
// second "--fire-due-schedules" launch race for it), its row shows the run and tomorrow's slot,
// switching off, editing and deleting survive a reload, and the keep-alive installs through the
// systemctl stand-in.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, hostBinary, hostSocket } from './harness.mjs';

const standins = fileURLToPath(new URL('../../../tests/standins', import.meta.url));

// A launch of the application with a host's environment (a second launch when that host runs);
// answers its exit code.
function secondLaunch(host, args, { withAgent = true } = {}) {
  const env = {
    HOME: host.home,
    PATH: `${withAgent ? `${standins}:` : ''}${join(host.base, 'py')}:/usr/local/bin:/usr/bin:/bin`,
    LANG: 'C.UTF-8',
    TMPDIR: process.env.TMPDIR ?? '/tmp',
    VORREL_APP_HOME: host.dataRoot,
    VORREL_SHELL: 'headless',
    VORREL_STANDIN_TRANSCRIPT: host.transcriptPath,
    VORREL_STANDIN_STATE_DIR: join(host.base, 'standin-state'),
  };
  return new Promise((resolve) => {
    const child = spawn(hostBinary, args, { env, cwd: host.base, stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

// The folders of a host that is not running, with one automation due a minute ago.
function stoppedHost({ due }) {
  const base = mkdtempSync(join(tmpdir(), 'vorrel-e2e-oneshot-'));
  const host = { base, dataRoot: join(base, 'data'), home: join(base, 'home'), transcriptPath: join(base, 'transcript.jsonl') };
  for (const dir of [host.dataRoot, host.home, join(base, 'py')]) mkdirSync(dir, { recursive: true });
  symlinkSync('/usr/bin/python3', join(base, 'py', 'python3'));
  if (due) {
    const stamp = new Date(Date.now() - 60_000).toISOString();
    const record = { id: 'a-1', title: 'Due', prompt: 'Go', createdAt: stamp, updatedAt: stamp, nextRunAt: stamp };
    writeFileSync(join(host.dataRoot, 'automations.json'), JSON.stringify([record]));
  }
  return host;
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('automations: a one-shot launch exits 0 when nothing is due, when its turn is done and when the fire fails', async () => {
    const cases = [
      { what: 'nothing due', due: false, withAgent: true, fires: false },
      { what: 'no agent CLI to fire with', due: true, withAgent: false, fires: false },
      { what: 'a fire that waits for its turn', due: true, withAgent: true, fires: true },
    ];
    for (const c of cases) {
      const host = stoppedHost(c);
      try {
        const started = Date.now();
        const code = await secondLaunch(host, ['--fire-due-schedules'], c);
        const took = Date.now() - started;
        expectEqual(code, 0, `${c.what}: the exit code`);
        if (took < 3_000) throw new Error(`${c.what}: exited after ${took} ms, before the 3 s pause`);
        if (!c.due) continue;
        const stored = JSON.parse(readFileSync(join(host.dataRoot, 'automations.json'), 'utf8'));
        expectEqual(stored[0].lastRunAt !== null, c.fires, `${c.what}: the run is recorded only when it fired`);
        expectEqual(stored[0].firing, undefined, `${c.what}: no run is left half done`);
        if (c.fires) {
          const replied = readFileSync(host.transcriptPath, 'utf8')
            .split('\n')
            .filter((line) => line.trim())
            .some((line) => JSON.parse(line).message?.result?.stopReason === 'end_turn');
          expectEqual(replied, true, `${c.what}: the turn ended before the exit`);
        }
      } finally {
        if (!process.env.VORREL_E2E_KEEP) rmSync(host.base, { recursive: true, force: true });
      }
    }
  });

  await check('automations: one that keeps failing does not hold back the others (in French, at phone width)', async () => {
    const socket = hostSocket('vorrel-e2e-ctl');
    // Two prompts due a minute ago: the newer, first in the list, runs in a project that is not
    // trusted and so fails at every try.
    const seedDue = (host) => {
      const folder = join(host.base, 'work', 'locked');
      mkdirSync(folder, { recursive: true });
      const project = { id: 'p-locked', name: 'locked', path: folder, trusted: false, lastOpenedAt: new Date().toISOString(), pathOk: true, pinned: false, system: false };
      writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project]));
      const due = new Date(Date.now() - 60_000).toISOString();
      const older = new Date(Date.now() - 3_600_000).toISOString();
      const record = (id, title, updatedAt, projectId) => ({ id, title, prompt: 'Go', projectId, frequency: 'daily', time: '09:00', createdAt: older, updatedAt, nextRunAt: due });
      writeFileSync(
        join(host.dataRoot, 'automations.json'),
        JSON.stringify([record('a-broken', 'Broken', due, 'p-locked'), record('a-report', 'Report', older, null)]),
      );
    };
    const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socket }, settings: { locale: 'fr', onboardingDone: true }, prepare: seedDue });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'fr-FR' });
      await page.evaluate(() => (window.location.hash = '#/automations'));
      await page.getByTestId('automations-pane').waitFor();
      const broken = page.locator('[data-automation-id="a-broken"]');
      const report = page.locator('[data-automation-id="a-report"]');
      await report.waitFor();
      // The broken one fails at the first tick and says why, in French.
      await broken.getByTestId('automation-row-error').waitFor({ timeout: 45_000 });
      expectEqual(
        await broken.getByTestId('automation-row-error').textContent(),
        'Dernière erreur : Le projet « locked » n’est pas approuvé, rien ne s’y exécute donc : approuvez-le dans la barre latérale et l’automatisation s’exécutera à la prochaine tentative.',
        "the broken one's error",
      );
      // Another tick, as a timer's one-shot launch hands it over: the other prompt fires now.
      expectEqual(await secondLaunch(host, ['--fire-due-schedules']), 0, 'the hand-over ends');
      await waitFor(async () => !(await report.getByTestId('automation-row-last').textContent()).includes('jamais'), {
        ms: 45_000,
        what: 'the other prompt run',
      });
      const chats = ((await page.evaluate(() => window.__VORREL_INTERNALS__.invoke('sessions_list', {}))) ?? []).filter((s) => s.title === 'Report');
      expectEqual(chats.length, 1, 'one chat for the prompt that could run');
      expectEqual((await broken.getByTestId('automation-row-last').textContent()).includes('jamais'), true, 'the broken one never ran');
      await shot(page, 'automations-failing-not-blocking-fr-phone');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('automations: a one-time prompt marked as run by hand is switched off, a daily one stays on (Spanish)', async () => {
    const host = await startHost({ settings: { locale: 'es', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'es-ES' });
      await page.evaluate(() => (window.location.hash = '#/automations'));
      await page.getByTestId('automations-empty').waitFor();
      for (const [title, frequency] of [
        ['Release note', 'once'],
        ['Standup', 'daily'],
      ]) {
        await page.getByTestId('automation-new').click();
        await page.getByTestId('automation-title').fill(title);
        await page.getByTestId('automation-prompt').fill('Write it');
        await page.getByTestId('automation-frequency').selectOption(frequency);
        await page.getByTestId('automation-time').fill('09:00');
        await page.getByTestId('automation-save').click();
        await page.getByTestId('automation-row').filter({ hasText: title }).waitFor();
      }
      for (const [title, on] of [
        ['Release note', false],
        ['Standup', true],
      ]) {
        const row = page.getByTestId('automation-row').filter({ hasText: title });
        expectEqual(await row.getByTestId('automation-enabled').isChecked(), true, `${title} starts on`);
        await row.getByTestId('automation-mark-run').click();
        await waitFor(async () => !(await row.getByTestId('automation-row-last').textContent()).includes('nunca'), { what: `${title}: the run shown` });
        await waitFor(async () => (await row.getByTestId('automation-enabled').isChecked()) === on, { what: `${title}: the switch ${on ? 'on' : 'off'}` });
      }
      const once = page.getByTestId('automation-row').filter({ hasText: 'Release note' });
      expectEqual(await once.getByTestId('automation-row-next').getAttribute('data-next-run-at'), '', 'the one-time prompt has no next run');
      await shot(page, 'automations-once-marked-es');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check(
    'automations: a daily prompt fires once into a new chat, its row shows the runs, edits persist, and the keep-alive installs',
    async () => {
      const socket = hostSocket('vorrel-e2e-ctl');
      const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socket } });
      const mainWindow = async () => (await control(socket, { query: 'windows' })).find((w) => w.label === 'main');
      try {
        let { page, invoke, assertClean, close } = await openPage(host);
        const open = async () => {
          await page.evaluate(() => (window.location.hash = '#/automations'));
          await page.getByTestId('automations-pane').waitFor();
        };
        await open();
        await page.getByTestId('automations-empty').waitFor();

        // A prompt for the next minute, made through the form.
        await page.getByTestId('automation-new').click();
        // The next whole minute, or the one after when the next is too close to fill the form in.
        const fireAt = new Date(Date.now() + 60_000);
        fireAt.setSeconds(0, 0);
        if (fireAt.getTime() - Date.now() < 20_000) fireAt.setMinutes(fireAt.getMinutes() + 1);
        const time = `${String(fireAt.getHours()).padStart(2, '0')}:${String(fireAt.getMinutes()).padStart(2, '0')}`;
        await page.getByTestId('automation-title').fill('Daily report');
        await page.getByTestId('automation-prompt').fill('Summarise the day');
        await page.getByTestId('automation-frequency').selectOption('daily');
        await page.getByTestId('automation-time').fill(time);
        await page.getByTestId('automation-save').click();
        const row = page.getByTestId('automation-row').filter({ hasText: 'Daily report' });
        await row.waitFor();
        expectEqual(await row.getByTestId('automation-row-schedule').textContent(), `Daily at ${time}`, 'the schedule text');
        const next = await row.getByTestId('automation-row-next').getAttribute('data-next-run-at');
        expectEqual(new Date(next).getTime(), fireAt.getTime(), 'the first run is the chosen minute');

        // Closing the window with an automation on keeps the app in the tray, ticking.
        await control(socket, { inject: 'window', kind: 'close_requested' });
        await waitFor(async () => (await mainWindow())?.visible === false, { what: 'the window hidden into the tray' });

        // After that minute the loop and a second one-shot launch race for the slot.
        await waitFor(() => Date.now() > fireAt.getTime() + 500, { ms: 90_000, what: 'the minute to pass' });
        const relayed = await secondLaunch(host, ['--fire-due-schedules']);
        expectEqual(relayed, 0, 'the second launch hands over and ends');
        expectEqual((await mainWindow()).visible, false, 'the hand-over leaves the window hidden');
        const fired = await waitFor(
          async () => {
            const rows = (await invoke('sessions_list')) ?? [];
            return rows.filter((s) => s.title === 'Daily report').length > 0 && rows;
          },
          { ms: 45_000, what: 'the scheduled chat' },
        );
        const chats = fired.filter((s) => s.title === 'Daily report');
        await waitFor(
          async () => {
            const messages = (await invoke('session_messages', { id: chats[0].id })) ?? [];
            return messages.some((m) => m.role === 'assistant' && m.content.includes('This is the vorrel stand-in'));
          },
          { ms: 20_000, what: "the stand-in's reply in the chat" },
        );
        // Both ticks have had their chance by now: still one chat.
        await new Promise((r) => setTimeout(r, 2_000));
        expectEqual((await mainWindow()).visible, false, 'the fire leaves the window hidden');
        const again = ((await invoke('sessions_list')) ?? []).filter((s) => s.title === 'Daily report');
        expectEqual(again.length, 1, 'exactly one scheduled chat');
        expectEqual(again[0].scheduled, true, 'the chat is marked scheduled');
        const messages = await invoke('session_messages', { id: chats[0].id });
        expectEqual(messages[0].content, '[Scheduled: Daily report]\n\nSummarise the day', 'the first message');

        // The row shows the run and tomorrow's slot (refreshed by "automation://ran").
        await waitFor(async () => !(await row.getByTestId('automation-row-last').textContent()).includes('never'), {
          what: 'the last run in the row',
        });
        const tomorrow = await row.getByTestId('automation-row-next').getAttribute('data-next-run-at');
        expectEqual(new Date(tomorrow).getTime(), fireAt.getTime() + 24 * 3600_000, "tomorrow's slot");
        await shot(page, 'automations-fired');

        // Switching off, editing and deleting persist across a reload.
        await row.getByTestId('automation-enabled').click();
        await waitFor(async () => !(await row.getByTestId('automation-enabled').isChecked()), { what: 'the switch off' });
        await close();
        ({ page, invoke, assertClean, close } = await openPage(host));
        await open();
        let stored = page.getByTestId('automation-row').filter({ hasText: 'Daily report' });
        await stored.waitFor();
        expectEqual(await stored.getByTestId('automation-enabled').isChecked(), false, 'off after a reload');
        await stored.getByTestId('automation-edit').click();
        await page.getByTestId('automation-title').fill('Weekly report');
        await page.getByTestId('automation-frequency').selectOption('weekly');
        await page.getByTestId('automation-day-1').check();
        await page.getByTestId('automation-save').click();
        await page.getByTestId('automation-row').filter({ hasText: 'Weekly report' }).waitFor();
        await close();
        ({ page, invoke, assertClean, close } = await openPage(host));
        await open();
        stored = page.getByTestId('automation-row').filter({ hasText: 'Weekly report' });
        await stored.waitFor();
        expectEqual(await stored.getByTestId('automation-row-schedule').textContent(), `Weekly on Mon at ${time}`, 'the edit persisted');
        await stored.getByTestId('automation-delete').click();
        await stored.getByTestId('automation-delete-yes').click();
        await page.getByTestId('automations-empty').waitFor();
        await close();
        ({ page, invoke, assertClean, close } = await openPage(host));
        await open();
        await page.getByTestId('automations-empty').waitFor();

        // The keep-alive, through the systemctl stand-in.
        await page.getByTestId('automation-keepalive-switch').click();
        await waitFor(async () => (await page.getByTestId('automation-keepalive-state').textContent()).startsWith('Installed:'), {
          what: 'the keep-alive installed',
        });
        expectEqual(await page.getByTestId('automation-keepalive-switch').isChecked(), true, 'the switch shows installed');
        const calls = host
          .transcript()
          .filter((r) => r.program === 'systemctl' && r.event === 'start')
          .map((r) => r.argv.join(' '));
        expectEqual(calls.slice(-2), ['--user daemon-reload', '--user enable --now raz.ididerova.dirived.schedules-keepalive.service'], 'systemctl calls');
        await page.getByTestId('automation-keepalive-reveal').click();
        await page.getByTestId('automation-keepalive-path').waitFor();
        await shot(page, 'automations-keepalive');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
}
