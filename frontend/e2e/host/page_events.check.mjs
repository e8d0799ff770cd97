// The host's events that the page answers, provoked as a user would meet them: an agent that
// reports its goal, a hook and error output shows them above its chat; the tray's Doctor item
// opens the Doctor; Ctrl+W and the Window menu's close item close the page over the chat, then
// the side views, then the window; the pet's eyes follow the pointer and it names the chat in
// focus; an agent that exited is connected again by "Reconnect" through the live chat's reattach.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { control, hostSocket } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const seed = seeding([chat('s-goal', 'Goal chat'), chat('s-other', 'Other chat')]);

const scenario = {
  handlers: [
    when('work', [
      { update: { sessionUpdate: 'goal_updated', goalId: 'g-1', currentDeliverableTitle: 'Parser rewrite', completedDeliverables: 1, totalDeliverables: 3 } },
      { update: { sessionUpdate: 'hook_execution', eventName: 'PreToolUse', toolName: 'Bash', ok: true, detail: 'allowed by the project policy' } },
      { stderr: 'warning: the disk is slow' },
      { chunk: 'Working on the parser.', messageId: 'm-work' },
    ]),
    when('verify', [
      { update: { sessionUpdate: 'goal_updated', goalId: 'g-1', completedDeliverables: 3, verifyingCompletion: true } },
      { chunk: 'Checking.', messageId: 'm-verify' },
    ]),
    when('die', [{ chunk: 'Going down.', messageId: 'm-die' }, { sleep: 0.2 }, { exit: 3 }]),
  ],
};

async function withSocket(startHost, options, body) {
  const dir = mkdtempSync(join(tmpdir(), 'vorrel-page-events-'));
  const socket = hostSocket('vorrel-page-events');
  const host = await startHost({ prepare: seed, scenario, ...options, env: { VORREL_CONTROL_SOCKET: socket, ...(options.env ?? {}) } });
  try {
    await body(host, (request) => control(socket, request));
  } finally {
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

const send = async (page, text) => {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
};

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check("page events: the agent's goal, hook log and error output show above its chat only", async () => {
    await withSocket(startHost, { settings: readySettings }, async (host) => {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByRole('button', { name: 'Goal chat' }).click();
      await send(page, 'work on the parser');
      await page.getByTestId('transcript').getByText('Working on the parser.').waitFor({ timeout: 30_000 });
      const activity = page.getByTestId('agent-activity');
      await activity.getByTestId('goal-indicator').getByText('Goal Parser rewrite · 1/3 done').waitFor({ timeout: 10_000 });

      await activity.getByTestId('hook-log-toggle').getByText('Hook log (1)').click();
      expectEqual(
        (await activity.getByTestId('hook-row').innerText()).trim(),
        'PreToolUse · Bash · ok · allowed by the project policy',
        'the hook row',
      );
      await activity.getByTestId('stderr-log-toggle').click();
      await waitFor(async () => (await activity.getByTestId('stderr-log').innerText()).includes('warning: the disk is slow'), {
        what: "the agent's error output",
      });
      await shot(page, 'page-events-activity');

      // a later update keeps what it leaves out
      await send(page, 'verify it');
      await activity.getByTestId('goal-indicator').getByText('Goal Parser rewrite · 3/3 done · checking that it is done').waitFor({ timeout: 30_000 });

      // the goal and the hooks are the chat's own: another chat shows neither
      await sidebar.getByRole('button', { name: 'Other chat' }).click();
      await page.getByTestId('chat-header').getByText('Other chat').waitFor();
      expectEqual(await activity.getByTestId('goal-indicator').count(), 0, 'no goal for the other chat');
      expectEqual(await activity.getByTestId('hook-log-toggle').count(), 0, 'no hooks for the other chat');
      await assertClean();
      await close();
    });
  });

  await check('page events: the tray opens the Doctor; Ctrl+W and Window › Close close the page, the side views, then the window', async () => {
    await withSocket(startHost, { settings: { ...readySettings, closeToTray: true } }, async (host, ctl) => {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Goal chat' }).click();
      await page.getByTestId('chat-header').getByText('Goal chat').waitFor();

      await ctl({ inject: 'tray_menu', item: 'more_doctor' });
      await page.getByTestId('doctor-view').waitFor({ timeout: 10_000 });
      // Ctrl+W (the File menu's item) closes the Doctor over the chat
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      await page.getByTestId('doctor-view').waitFor({ state: 'detached' });
      await page.getByTestId('chat-header').getByText('Goal chat').waitFor();

      await page.evaluate(() => (location.hash = '#/settings/general'));
      await page.getByTestId('settings-overlay').waitFor();
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window-window' });
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });

      // the git panel shows on a wide window; the side workbench opened after it goes first
      const git = page.getByTestId('git-toggle');
      const side = page.getByTestId('side-toggle');
      expectEqual(await git.getAttribute('aria-expanded'), 'true', 'the git panel open');
      await side.click();
      await waitFor(async () => (await side.getAttribute('aria-expanded')) === 'true', { what: 'the side workbench open' });
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      await waitFor(async () => (await side.getAttribute('aria-expanded')) === 'false', { what: 'the side workbench closed' });
      expectEqual(await git.getAttribute('aria-expanded'), 'true', 'the git panel still open');
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window-window' });
      await waitFor(async () => (await git.getAttribute('aria-expanded')) === 'false', { what: 'the git panel closed' });
      // a terminal tab opened now is what the shortcut closes next, before the window
      await page.getByTestId('terminal-new').click();
      await page.getByTestId('terminal-screen').waitFor();
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      await page.getByTestId('terminal-screen').waitFor({ state: 'detached' });
      const main = async () => (await ctl({ query: 'windows' })).find((w) => w.label === 'main');
      expectEqual((await main()).visible, true, 'the window still shown');

      // nothing left to close: the window closes as its close button does (here: to the tray)
      await ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      await waitFor(async () => (await main())?.visible === false, { what: 'the main window hidden to the tray' });
      expectEqual((await ctl({ query: 'tray' })).exists, true, 'the tray icon to come back from');
      await assertClean();
      await close();
    });
  });

  await check('page events: after a detour through Settings, Ctrl+W closes the views newest first, as they were opened', async () => {
    await withSocket(startHost, { settings: readySettings }, async (host, ctl) => {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 } });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Goal chat' }).click();
      await page.getByTestId('chat-header').getByText('Goal chat').waitFor();
      const git = page.getByTestId('git-toggle');
      const side = page.getByTestId('side-toggle');
      const expanded = async (toggle) => (await toggle.getAttribute('aria-expanded')) === 'true';
      // opened in this order: the git panel (open on a wide window), the side workbench, a terminal
      expectEqual(await expanded(git), true, 'the git panel open');
      await side.click();
      await waitFor(() => expanded(side), { what: 'the side workbench open' });
      await page.getByTestId('terminal-new').click();
      await page.getByTestId('terminal-screen').waitFor();

      await page.evaluate(() => (location.hash = '#/settings/general'));
      await page.getByTestId('settings-overlay').waitFor();
      const shut = async () => ctl({ inject: 'app_menu', item: 'close-tab-or-window' });
      const open = async () => ({
        git: await expanded(git),
        side: await expanded(side),
        terminal: (await page.getByTestId('terminal-screen').count()) > 0,
      });
      await shut();
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
      await page.getByTestId('terminal-screen').waitFor();
      const closed = [];
      for (let i = 0; i < 3; i += 1) {
        const before = await open();
        await shut();
        const after = await waitFor(async () => {
          const now = await open();
          return JSON.stringify(now) !== JSON.stringify(before) ? now : null;
        }, { what: `a view closed by Ctrl+W after ${closed.join(', ') || 'Settings'}` });
        closed.push(...Object.keys(before).filter((k) => before[k] && !after[k]));
        if (i === 0) await shot(page, 'page-events-close-order');
      }
      expectEqual(closed, ['terminal', 'side', 'git'], 'the views closed newest first');
      await assertClean();
      await close();
    });
  });

  await check('page events: the pet looks towards the pointer and names the chat in focus', async () => {
    await withSocket(startHost, { settings: readySettings }, async (host, ctl) => {
      const { page, context, assertClean, close } = await openPage(host);
      await page.evaluate(() => (location.hash = '#/settings/pet/look'));
      await page.getByTestId('pet-enabled').check();
      const petWindow = await waitFor(async () => (await ctl({ query: 'windows' })).find((w) => w.label === 'pet' && w.visible), {
        what: 'the pet window',
      });
      const pet = await context.newPage();
      await pet.goto(petWindow.url);
      const eyes = pet.getByTestId('pet-eyes');
      await eyes.waitFor();

      const gazeX = async () => Number((await eyes.getAttribute('data-gaze')).split(',')[0]);
      const middleY = Math.round(petWindow.y + petWindow.height / 2);
      await ctl({ inject: 'cursor', x: Math.round(petWindow.x + petWindow.width + 600), y: middleY });
      await waitFor(async () => (await gazeX()) > 0, { what: 'the eyes turned right' });
      await ctl({ inject: 'cursor', x: Math.max(0, Math.round(petWindow.x - 600)), y: middleY });
      await waitFor(async () => (await gazeX()) < 0, { what: 'the eyes turned left' });

      // the chat the user looks at is the pet's focus
      await page.evaluate(() => (location.hash = '#/'));
      await page.getByTestId('sidebar').getByRole('button', { name: 'Other chat' }).click();
      await pet.getByTestId('pet-focus').getByText('Other chat').waitFor({ timeout: 10_000 });
      await shot(pet, 'page-events-pet');
      await pet.close();
      await assertClean();
      await close();
    });
  });

  await check("page events: Reconnect attaches the live chat's agent again after it exited", async () => {
    await withSocket(startHost, { settings: readySettings }, async (host) => {
      const { page, assertClean, close } = await openPage(host);
      // the page's calls (the bridge object is frozen: its socket's frames are read; the page
      // opens a new one on the reload)
      const frames = [];
      page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => frames.push(String(payload))));
      await page.reload();
      await waitFor(() => frames.length > 0, { what: 'the page bridge socket' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Goal chat' }).click();
      await send(page, 'please die');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 30_000 });
      const starts = () => host.transcript().filter((r) => r.event === 'recv' && r.message?.method === 'initialize').length;
      const before = starts();
      const methods = () => frames.map((f) => JSON.parse(f).method);
      const connects = methods().filter((m) => m === 'session_connect').length;

      await banner.getByRole('button', { name: 'Reconnect' }).click();
      await waitFor(() => methods().includes('session_reattach'), { what: 'the reattach of the live chat' });
      expectEqual(methods().filter((m) => m === 'session_connect').length, connects, 'no connect beside it');
      await waitFor(() => starts() > before, { ms: 20_000, what: 'a new agent process' });
      await banner.waitFor({ state: 'detached', timeout: 30_000 });

      await send(page, 'hello again');
      await page.getByTestId('transcript').getByText('You said: hello again').waitFor({ timeout: 30_000 });
      await assertClean();
      await close();
    });
  });
}
