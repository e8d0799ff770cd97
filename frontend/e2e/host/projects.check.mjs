// The project list and session windows against the real host: a folder added from the sidebar
// and trusted there lands in projects.json, the sidebar lists the host's sessions under their
// projects (pinned first), a session opens in a window of its own (under the headless shell a
// second page of that window's route), once per session, and links and skin packs that the
// desktop opens with a second launch reach the running instance.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

import { hostBinary, hostSocket } from './harness.mjs';
import { checkNeeding } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

function storedProjects(host) {
  const file = join(host.dataRoot, 'projects.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
}

function seedSessions(host) {
  const projectDir = join(host.base, 'work', 'alpha');
  mkdirSync(projectDir, { recursive: true });
  const project = {
    id: 'p-alpha', name: 'alpha', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false,
  };
  const session = (id, title, updatedAt, extra = {}) => ({
    id, projectId: 'p-alpha', title, agentSessionId: null, createdAt: NOW, updatedAt, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null, ...extra,
  });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(
    join(host.dataRoot, 'sessions_index.json'),
    JSON.stringify(
      [
        session('s-pinned', 'Pinned chat', '2026-01-01T10:00:00Z', { pinned: true }),
        session('s-new', 'Newest chat', NOW),
        session('s-old', 'Older chat', '2026-02-01T10:00:00Z'),
        { ...session('s-loose', 'Loose chat', NOW), projectId: undefined },
      ],
      null,
      2,
    ),
  );
  const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });
  for (const id of ['s-pinned', 's-new', 's-old', 's-loose']) {
    mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
    const journal = id === 's-new' ? [message('u1', 'user', 'shown in its own window'), message('a1', 'assistant', 'a stored answer')] : [];
    writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(journal));
  }
}

/** One request on the headless shell's control socket; its answer. */
function control(socketPath, request) {
  return new Promise((resolve, reject) => {
    const socket = connect(socketPath);
    let buffer = '';
    const timer = setTimeout(() => (socket.destroy(), reject(new Error('the control socket did not answer'))), 10_000);
    socket.on('error', (e) => (clearTimeout(timer), reject(e)));
    socket.on('connect', () => socket.write(`${JSON.stringify({ id: 1, ...request })}\n`));
    socket.on('data', (chunk) => {
      buffer += chunk.toString();
      for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
        const line = JSON.parse(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
        if (line.id === 1) {
          clearTimeout(timer);
          socket.end();
          return resolve(line);
        }
      }
    });
  });
}

/** The events the headless shell reports on a control connection, collected while it is open. */
function controlEvents(socketPath) {
  const events = [];
  const socket = connect(socketPath);
  let buffer = '';
  socket.on('data', (chunk) => {
    buffer += chunk.toString();
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const line = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      if (line.event) events.push(line);
    }
  });
  const ready = new Promise((resolve, reject) => {
    socket.on('connect', () => socket.write(`${JSON.stringify({ id: 1, query: 'windows' })}\n`, resolve));
    socket.on('error', reject);
  });
  return { events, ready, close: () => socket.end() };
}

/** A second launch of the host binary on the same data root; its exit code. */
function secondLaunch(host, binary, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, {
      env: { HOME: host.home, PATH: '/usr/local/bin:/usr/bin:/bin', LANG: 'C.UTF-8', VORREL_APP_HOME: host.dataRoot, VORREL_SHELL: 'headless' },
      stdio: 'ignore',
    });
    const timer = setTimeout(() => (child.kill('SIGKILL'), reject(new Error('the second launch did not end'))), 20_000);
    child.on('exit', (code) => (clearTimeout(timer), resolve(code)));
  });
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('a folder added from the sidebar and trusted there lands in projects.json', ['project_add', 'project_trust', 'projects_list'], async () => {
    let folder;
    const host = await startHost({
      prepare: (h) => {
        folder = join(h.base, 'work', 'beta');
        mkdirSync(folder, { recursive: true });
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByLabel('Project folder path').fill(folder);
      await sidebar.getByRole('button', { name: 'Add', exact: true }).click();
      const added = await waitFor(() => storedProjects(host).find((p) => p.path === folder), { what: 'the added row' });
      expectEqual(added.name, 'beta', 'named after the folder');
      expectEqual(added.trusted, false, 'a folder added by path is not trusted yet');
      const group = page.locator(`[data-project-id="${added.id}"]`);
      await group.getByRole('button', { name: 'Trust' }).click();
      await waitFor(() => storedProjects(host).find((p) => p.id === added.id)?.trusted === true, { what: 'the trusted row' });
      await group.getByRole('img', { name: 'Trusted' }).waitFor();

      // The same folder again refreshes the row instead of adding a second one.
      await sidebar.getByLabel('Project folder path').fill(folder);
      await sidebar.getByRole('button', { name: 'Add', exact: true }).click();
      await waitFor(() => storedProjects(host).find((p) => p.id === added.id)?.lastOpenedAt !== added.lastOpenedAt, {
        what: 'the reopened row',
      });
      expectEqual(storedProjects(host).filter((p) => p.path === folder).length, 1, 'one row per folder');
      expectEqual(storedProjects(host)[0].trusted, true, 'reopening keeps the trust');
      await shot(page, 'project-added-and-trusted');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('the sidebar lists the sessions of the host under their projects, pinned first', ['projects_list', 'sessions_list'], async () => {
    const host = await startHost({ prepare: seedSessions });
    try {
      const { page, assertClean, close } = await openPage(host);
      const group = page.locator('[data-project-id="p-alpha"]');
      await group.locator('[data-session-id="s-old"]').waitFor();
      const ids = await group.locator('[data-session-id]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-session-id')));
      expectEqual(ids, ['s-pinned', 's-new', 's-old'], 'pinned first, then the most recently updated');
      await page.getByTestId('sidebar').locator('[data-session-id="s-loose"]').waitFor();
      expectEqual(await group.locator('[data-session-id="s-loose"]').count(), 0, 'a session without a project is not under one');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a session opens in a window of its own, once per session', ['open_session_window', 'open_theme_editor_window', 'focus_main_window', 'session_messages'], async () => {
    const socketPath = hostSocket('vorrel-e2e-ctl');
    const host = await startHost({ prepare: seedSessions, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const main = await openPage(host);
      expectEqual(await main.invoke('open_session_window', { sessionId: 's-new', title: 'Newest chat' }), null, 'opened');
      expectEqual(await main.invoke('open_session_window', { sessionId: 's-new', title: 'Renamed chat' }), null, 'brought forward');
      const refused = await main.invoke('open_session_window', { sessionId: '../s-new' }).then(
        () => null,
        (e) => String(e?.message ?? e).replace(/^page\.evaluate: /, ''),
      );
      expectEqual(refused, 'invalid session id for window label', 'a path-like id opens nothing');
      const windows = (await control(socketPath, { query: 'windows' })).result;
      const own = windows.filter((w) => w.label === 'session-s-new');
      expectEqual(own.length, 1, 'one window for the session');
      expectEqual(
        [own[0].title, own[0].visible, own[0].width, own[0].height],
        ['Vorrel · Renamed chat', true, 1000, 720],
        'its title (from the second request) and size',
      );
      expectEqual(windows.length, 2, 'the main window and the session window');

      // The session window's page shows that session's journal.
      const second = await openPage(host);
      // A fresh load of the window's own page, as the session window loads it.
      await second.page.goto(`${host.origin}/index.html#/session/s-new`);
      await second.page.getByTestId('transcript').getByText('shown in its own window').waitFor();
      await second.page.getByTestId('transcript').getByText('a stored answer').waitFor();
      await shot(second.page, 'session-window');

      // The theme editor is one window too, beside the main window's top-right corner.
      expectEqual(await main.invoke('open_theme_editor_window'), null, 'the editor opened');
      expectEqual(await main.invoke('open_theme_editor_window'), null, 'the editor brought forward');
      const editors = (await control(socketPath, { query: 'windows' })).result.filter((w) => w.label === 'theme-editor');
      expectEqual(editors.map((w) => [w.title, w.width, w.height, w.minWidth, w.minHeight]), [['Vorrel', 840, 600, 560, 400]], 'one editor window');

      expectEqual(await main.invoke('focus_main_window'), null, 'the main window comes forward');
      const mainWindow = (await control(socketPath, { query: 'windows' })).result.find((w) => w.label === 'main');
      expectEqual([mainWindow.visible, mainWindow.focused], [true, true], 'shown and focused');
      await main.assertClean();
      await second.assertClean();
      await second.close();
      await main.close();
    } finally {
      await host.stop();
      rmSync(socketPath, { force: true });
    }
  });

  await check('links and skin packs opened by the desktop reach the running instance', [], async () => {
    const socketPath = hostSocket('vorrel-e2e-ctl');
    const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socketPath } });
    const watch = controlEvents(socketPath);
    try {
      await watch.ready;
      const mainVisible = async () => (await control(socketPath, { query: 'windows' })).result[0].visible;
      const code = await secondLaunch(host, hostBinary, [
        'vorrel-app://skin/import?url=https%3A%2F%2Fexample.org%2Fa.vorrelskin',
        'file:///tmp/My%20Theme.VORRELSKIN',
        'file:///tmp/notes.txt',
      ]);
      expectEqual(code, 0, 'the second launch hands over and ends');
      const pending = await waitFor(() => {
        const got = watch.events.filter((e) => e.event === 'skin://import-pending');
        return got.length >= 2 ? got : null;
      }, { what: 'two pending skin imports' });
      expectEqual(pending.length, 2, 'one announcement per accepted URL');
      expectEqual(pending.map((e) => e.payload), [null, null], 'the announcements carry nothing: the page takes the import');
      // the link came first, the pack last: the pack, its path decoded, is what waits
      const taken = (await control(socketPath, { invoke: 'skin_import_take_pending' })).result;
      expectEqual(taken, { kind: 'file', path: '/tmp/My Theme.VORRELSKIN' }, 'the pack waits, its path decoded');
      const windows = (await control(socketPath, { query: 'windows' })).result;
      expectEqual(windows.length, 1, 'no second window');
      await waitFor(mainVisible, { what: 'the main window brought forward' });
    } finally {
      watch.close();
      await host.stop();
      rmSync(socketPath, { force: true });
    }
  });

  await check('the pickers say that the headless shell has no dialogs, and the upkeep commands answer from the host', ['pick_cli_binary', 'project_add_dialog', 'updater_status', 'cli_install_commands'], async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const failure = (command, args) =>
        invoke(command, args).then(
          () => null,
          (e) => String(e?.message ?? e).replace(/^page\.evaluate: /, ''),
        );
      expectEqual(await failure('pick_cli_binary'), 'dialog unavailable', 'the CLI picker');
      expectEqual(await failure('pick_agent_profile'), 'dialog unavailable', 'the profile picker');
      expectEqual(await failure('project_add_dialog', { trust: false }), 'dialog unavailable', 'the folder picker');
      // Without a dialog the sidebar's button opens the page's own folder chooser instead.
      await page.getByTestId('sidebar').getByRole('button', { name: 'Add project' }).click();
      await page.getByTestId('folder-chooser').waitFor();
      await page.getByTestId('folder-chooser').getByRole('button', { name: 'Cancel' }).click();

      const status = await invoke('updater_status');
      expectEqual(Object.keys(status), ['platformSupported', 'pluginEnabled', 'channel', 'endpoint'], 'the status keys');
      expectEqual(status.channel, 'silent', 'the channel');
      expectEqual(status.endpoint.endsWith('/releases/download/vorrel-desktop-latest/latest.json'), true, 'the release feed');
      const instructions = await invoke('cli_install_commands');
      expectEqual(instructions.shell, 'bash', 'the install shell');
      expectEqual(instructions.mirrors.length, 2, 'two mirrors');
      expectEqual(await invoke('prepare_for_app_update'), null, 'the stop before an update');
      expectEqual(await invoke('prepare_for_app_update'), null, 'a second stop answers at once');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
