// More controls of the page for host commands, tried as a user would against the real host with
// the stand-in agent: the chat menu's disconnect, scheduled mark, filing under another project and
// the fork switch; a media file an answer names by a relative path; the note of a turn cut off by a
// stop of the app; the project menu's "continue the CLI's last session"; the files tab's search and
// Copy image; the side browser reading its page; evidence looked up by id; the folder dialog when
// relocating a project; the chat window's way back to the main window; Settings' streaming test,
// capabilities, prewarm, agents, profile files and official tools; and a quit the page asks about,
// which waits for the user.
import { cpSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { control, deepFolder, hostSocket, shownWhole } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';
// How long the host waits for the page's word on a close request before it ends by itself.
const QUIT_GRACE_MS = 3000;
const cliFixture = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/cli_sessions/agent-home/sessions/%2FUsers%2Fdev%2Fmy%20app/sess-1');

/** A 2×2 PNG, made here so the check needs no binary fixture. */
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function session(id, projectId, title) {
  return { id, projectId, title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null };
}

/** Two trusted projects, a chat in the first, a chat whose last turn was cut off, and a CLI session of the first's folder. */
function seed(host) {
  const dir = join(host.base, 'proj');
  const other = join(host.base, 'other');
  mkdirSync(join(dir, 'images'), { recursive: true });
  mkdirSync(other, { recursive: true });
  writeFileSync(join(dir, 'images', 'chart.png'), png());
  writeFileSync(join(dir, 'notes.md'), '# Notes\n\nThe launch checklist.\n');
  const base = { trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(
    join(host.dataRoot, 'projects.json'),
    JSON.stringify([{ ...base, id: 'p-more', name: 'proj', path: dir }, { ...base, id: 'p-two', name: 'other', path: other }], null, 2),
  );
  const rows = [session('s-more', 'p-more', 'More chat'), session('s-cut', 'p-more', 'Cut chat')];
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  for (const row of rows) {
    mkdirSync(join(host.dataRoot, 'sessions', row.id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', row.id, 'messages.json'), '[]');
  }
  const lease = {
    schema: 1, status: 'interrupted', sessionId: 's-cut', agentSessionId: null, turnId: 't1', startedAt: NOW, updatedAt: NOW,
    phase: 'tool', permissionPending: false,
    pendingTool: { toolCallId: 'c1', toolName: 'shell', title: 'Run the test suite', command: 'npm test' },
  };
  writeFileSync(join(host.dataRoot, 'sessions', 's-cut', 'turn_lease.json'), JSON.stringify(lease, null, 2));
  // the agent CLI's own session of the first project's folder, in the agent home of either data mode
  for (const home of [join(host.home, '.vorrel'), join(host.dataRoot, 'agent-home')]) {
    cpSync(cliFixture, join(home, 'sessions', encodeURIComponent(dir), 'sess-9'), { recursive: true });
  }
  host.project = dir;
}

async function openMenu(page, id) {
  const row = page.locator(`[data-session-id="${id}"]`);
  await row.hover();
  await row.locator('.session-menu-button').click();
  return row;
}

async function sendAndWait(page, waitFor, text) {
  // An answer's markdown renders once it is finished (an image reference becomes its alt text),
  // so the wait counts answers rather than looking for the raw text, which shows only while it streams.
  const answers = page.getByTestId('chat').locator('.message.role-assistant');
  const before = await answers.count();
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
  await waitFor(async () => (await answers.count()) > before && (await answers.last().innerText()).includes('You said:'), {
    ms: 20_000,
    what: `reply to ${text}`,
  });
  await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
}

/** Whether the process still runs (signal 0 only asks). */
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const settingsPage = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('controls: the chat menu disconnects, marks and files a chat; answers show relative media; a cut-off turn is named; the CLI session continues', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'More chat' }).click();
      await sendAndWait(page, waitFor, 'see ![chart](images/chart.png)');
      const media = page.getByTestId('relative-media');
      await media.waitFor({ timeout: 10_000 });
      expectEqual((await media.innerText()).includes('chart.png'), true, `the chart found in the project: ${await media.innerText()}`);

      const row = () => invoke('sessions_list').then((rows) => rows.find((r) => r.id === 's-more'));
      const agentId = (await row()).agentSessionId;
      expectEqual(typeof agentId === 'string' && agentId.length > 0, true, 'the chat has its agent session');
      let menu = await openMenu(page, 's-more');
      await menu.getByTestId('session-disconnect').click();
      await waitFor(async () => !['ready', 'streaming'].includes((await invoke('session_get_state')).state), { what: 'the agent disconnected' });
      menu = await openMenu(page, 's-more');
      expectEqual(await menu.getByTestId('session-disconnect').count(), 0, 'nothing left to disconnect');

      await menu.getByTestId('session-scheduled').click();
      await waitFor(async () => (await row()).scheduled === true, { what: 'marked as scheduled' });
      menu = await openMenu(page, 's-more');
      expectEqual(await menu.getByTestId('session-scheduled').innerText(), 'Not a scheduled chat', 'the entry turns around');
      await menu.getByTestId('session-file-under').click();
      await shot(page, 'session-menu-more');
      await menu.getByTestId('session-file-under-target').selectOption('p-two');
      await waitFor(async () => (await row()).projectId === 'p-two', { what: 'filed under the other project' });
      expectEqual((await row()).agentSessionId, agentId, 'filing keeps the agent conversation');

      menu = await openMenu(page, 's-more');
      await menu.getByTestId('session-options').click();
      await page.getByTestId('session-option-forkAgentSession').check();
      await page.getByTestId('session-options-save').click();
      await waitFor(async () => (await row()).forkAgentSession === true, { what: 'the fork switch stored' });

      // the chat whose last turn the app's stop cut off names the tool it was running
      await page.getByTestId('sidebar').getByRole('button', { name: 'Cut chat' }).click();
      const notice = page.getByTestId('interrupt-notice');
      await notice.waitFor();
      expectEqual((await notice.innerText()).includes('Run the test suite') && (await notice.innerText()).includes('npm test'), true, await notice.innerText());
      await notice.getByTestId('interrupt-notice-dismiss').click();
      await notice.waitFor({ state: 'detached' });

      // the project menu takes up the agent CLI's last session of the project's folder
      const group = page.locator('[data-project-id="p-more"]');
      await group.getByTestId('project-menu-button').click();
      const cont = group.getByTestId('project-cli-continue');
      await waitFor(async () => (await cont.innerText()).includes('CLI sess-9'), { what: 'the CLI session named' });
      await cont.click();
      const imported = await waitFor(async () => (await invoke('sessions_list')).find((x) => x.agentSessionId === 'sess-9'), { what: 'sess-9 imported' });
      expectEqual(imported.projectId, 'p-more', 'imported into the project');
      await page.locator(`[data-session-id="${imported.id}"] .session-item.active`).waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: the files tab finds a file and copies an image; the side browser reads its page; evidence by id; a folder chosen for relocating; back to the main window', async () => {
    const socketPath = hostSocket('vorrel-e2e-ctlmore');
    const host = await startHost({ prepare: seed, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'More chat' }).click();
      const panel = page.getByTestId('side-workbench');
      await panel.getByTestId('side-toggle').click();
      const search = panel.getByTestId('project-search');
      await search.getByTestId('project-search-input').fill('checklist');
      await search.getByTestId('project-search-contents').check();
      await search.getByTestId('project-search-input').press('Enter');
      await search.getByTestId('project-search-hit').filter({ hasText: 'notes.md' }).click();
      await panel.locator('.side-file-view:not([hidden])').getByText('notes.md', { exact: true }).waitFor();
      await search.getByTestId('project-search-contents').uncheck();
      await search.getByTestId('project-search-input').fill('chart');
      await search.getByTestId('project-search-input').press('Enter');
      await search.getByTestId('project-search-hit').filter({ hasText: 'images/chart.png' }).click();
      const view = panel.locator('.side-file-view:not([hidden])');
      await view.getByTestId('image-copy').click();
      await view.getByTestId('image-copy-note').getByText('Image copied.').waitFor();
      const pasted = await invoke('clipboard_paste_image');
      expectEqual(!!pasted && typeof pasted.path === 'string', true, `the clipboard holds an image: ${JSON.stringify(pasted)}`);
      await shot(page, 'files-search');

      const side = page.getByTestId('side-browser');
      await side.getByTestId('side-browser-toggle').click();
      await side.getByTestId('side-browser-address').fill('http://127.0.0.1:9/page');
      await side.getByRole('button', { name: 'Go' }).click();
      const tools = side.getByTestId('side-browser-tools');
      await tools.waitFor();
      await tools.getByTestId('side-browser-url').click();
      await tools.getByTestId('side-browser-tool-out').getByText('http://127.0.0.1:9/page').waitFor();
      await tools.getByTestId('side-browser-read').click();
      const [view0] = await control(socketPath, { query: 'webviews' });
      await control(socketPath, { inject: 'webview_eval', label: view0.label, answer: JSON.stringify({ title: 'Release notes', href: 'http://127.0.0.1:9/page', readyState: 'complete', text: 'Version 2 ships today.' }) });
      await tools.getByTestId('side-browser-tool-out').getByText('Version 2 ships today.').waitFor();
      await tools.getByTestId('side-browser-script').fill('document.title');
      await tools.getByTestId('side-browser-script-run').click();
      await control(socketPath, { inject: 'webview_eval', label: view0.label, answer: 'Release notes' });
      await tools.getByTestId('side-browser-tool-out').getByText('Release notes').waitFor();

      // the evidence panel looks posts up by the ids a quote pack names
      await page.getByTestId('evidence-toggle').click();
      const lookup = page.getByTestId('evidence-lookup');
      await lookup.getByTestId('evidence-lookup-ids').fill('ev-1, ev-2');
      await lookup.getByTestId('evidence-lookup-run').click();
      await lookup.getByTestId('evidence-lookup-none').waitFor();
      await page.getByTestId('evidence-toggle').click();

      // the panels drawn over the page dim the sidebar: Escape closes them, the last one first
      const scrim = page.getByTestId('panel-scrim');
      for (let i = 0; i < 4 && (await scrim.count()) > 0; i++) await page.keyboard.press('Escape');
      expectEqual(await scrim.count(), 0, 'no panel left over the page');

      // relocating a project offers the folder dialog beside the typed path
      const moved = join(host.base, 'moved');
      mkdirSync(moved, { recursive: true });
      const group = page.locator('[data-project-id="p-two"]');
      await group.getByTestId('project-menu-button').click();
      await group.getByTestId('project-relocate').click();
      await control(socketPath, { inject: 'open_dialog', path: moved });
      await group.getByTestId('folder-pick').click();
      const input = group.getByTestId('project-relocate-input');
      await waitFor(async () => (await input.inputValue()) === moved, { what: 'the chosen folder in the field' });
      await input.press('Enter');
      await waitFor(async () => (await invoke('projects_list')).find((p) => p.id === 'p-two')?.path === moved, { what: 'the project relocated' });

      // the chat's own window leads back to the main window
      const rows = (answer) => (Array.isArray(answer) ? answer : answer.result);
      const menu = await openMenu(page, 's-more');
      await menu.getByRole('menuitem', { name: 'Open in its own window' }).click();
      const own = await waitFor(async () => rows(await control(socketPath, { query: 'windows' })).find((w) => w.label === 'session-s-more'), {
        what: 'the chat window',
      });
      await control(socketPath, { inject: 'window', label: 'main', kind: 'focused', focused: false });
      const second = await openPage(host);
      await second.page.goto(own.url);
      await second.page.getByTestId('focus-main-window').click();
      await waitFor(async () => rows(await control(socketPath, { query: 'windows' })).find((w) => w.label === 'main')?.focused === true, {
        what: 'the main window focused',
      });
      await second.assertClean();
      await second.close();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: Settings tests streaming output, shows capabilities, readies an agent, lists agents, edits a profile file and tries the official tools', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await settingsPage(page, '#/settings/runtime/cli');
      const extras = page.getByTestId('cli-runtime-extras');
      await extras.getByTestId('cli-stream-probe').click();
      const outcome = extras.getByTestId('cli-stream-outcome');
      await outcome.waitFor({ timeout: 30_000 });
      expectEqual((await outcome.innerText()).length > 0, true, 'the probe answers');
      // a Linux host has no Windows subsystem to tell of
      expectEqual(await extras.getByTestId('cli-wsl-status').count(), 0, 'a line of the Windows subsystem on Linux');

      await settingsPage(page, '#/settings/general/app');
      await page.getByTestId('app-notify-available').waitFor();
      await page.getByTestId('app-updater-enabled').waitFor();

      await settingsPage(page, '#/settings/runtime/pool');
      await page.getByTestId('pool-prewarm-button').click();
      await page.getByTestId('pool-prewarm-note').getByText('An agent process is being readied for the next new chat.').waitFor();

      await settingsPage(page, '#/settings/extensions/agents');
      const catalog = page.getByTestId('agents-catalog');
      await waitFor(async () => (await catalog.getByTestId('agents-catalog-row').filter({ hasText: 'explore' }).count()) > 0, { what: 'the built-in agents' });

      // a profile anywhere: in a folder deep enough that its path fills more than a line
      const file = join(deepFolder(join(host.home, '.vorrel', 'agents'), 'team'), 'reviewer.md');
      writeFileSync(file, '# Reviewer\n');
      const profile = page.getByTestId('agent-profile-file');
      await profile.getByTestId('agent-profile-path').fill(`~/${relative(host.home, file)}`);
      await profile.getByTestId('agent-profile-open').click();
      const text = profile.getByTestId('agent-profile-text');
      await waitFor(async () => (await text.inputValue()) === '# Reviewer\n', { what: 'the profile shown' });
      await text.fill('# Reviewer\n\nReads every diff twice.\n');
      await profile.getByTestId('agent-profile-save').click();
      await shownWhole(profile.getByTestId('agent-profile-note'), `Saved ${file}.`);
      expectEqual(readFileSync(file, 'utf8'), '# Reviewer\n\nReads every diff twice.\n', 'saved on disk');
      // a change made on disk meanwhile is not overwritten
      await new Promise((r) => setTimeout(r, 20));
      writeFileSync(file, '# Changed elsewhere\n');
      await text.fill('# Mine\n');
      await profile.getByTestId('agent-profile-save').click();
      await waitFor(async () => (await profile.getByTestId('agent-profile-note').getAttribute('role')) === 'alert', { what: 'the stale save refused' });
      expectEqual(readFileSync(file, 'utf8'), '# Changed elsewhere\n', 'the other change kept');

      await settingsPage(page, '#/settings/extensions/skills');
      await page.getByTestId('extensions-switches').waitFor();
      // the profile opened is offered again when the page comes back
      await settingsPage(page, '#/settings/extensions/agents');
      await page.getByTestId('agent-profile-recent').getByRole('button', { name: file }).waitFor();

      await settingsPage(page, '#/settings/runtime/tools');
      const tools = page.getByTestId('official-tools');
      await tools.waitFor({ timeout: 10_000 });
      await tools.getByTestId('official-tool-run').click();
      await tools.getByTestId('official-tool-problem').getByText('Write what to look for first.').waitFor();
      await tools.getByTestId('official-tool-input').fill('release notes');
      await tools.getByTestId('official-tool-run').click();
      await tools.getByTestId('official-tool-answer').waitFor({ timeout: 60_000 });
      await shot(page, 'official-tools');
      const web = page.getByTestId('aux-try');
      await web.getByTestId('aux-web-query').fill('weather');
      await web.getByTestId('aux-web-run').click();
      await web.getByTestId('aux-try-answer').waitFor({ timeout: 60_000 });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('controls: a quit asked about during a turn waits for the user, and Quit then ends the app', async () => {
    const scenario = {
      handlers: [
        {
          method: 'session/prompt',
          params: { prompt: [{ text: { $contains: 'long' } }] },
          steps: [{ chunks: Array.from({ length: 100 }, (_, i) => `part ${i} `), chunkInterval: 0.2, messageId: 'm-long' }],
          result: { stopReason: 'end_turn' },
        },
      ],
    };
    // The host waits its own few seconds for the page to say that it asks the user, and ends by
    // itself when no word came. What the host then does is judged only where the page's word came
    // back within that wait, measured from before the close request: a machine too busy to answer
    // in time shows nothing of the kind, and the quit is asked for again with a fresh host.
    const slow = [];
    for (let attempt = 1; ; attempt++) {
      const socketPath = hostSocket('vorrel-e2e-ctlquit');
      const host = await startHost({ prepare: seed, scenario, env: { VORREL_CONTROL_SOCKET: socketPath } });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        // when the host's answer to the page's word came back (the page's socket, watched from a load on)
        const holds = new Set();
        let heldAt = null;
        page.on('websocket', (ws) => {
          ws.on('framesent', ({ payload }) => {
            const frame = JSON.parse(String(payload));
            if (frame.method === 'app_cancel_pending_quit') holds.add(frame.id);
          });
          ws.on('framereceived', ({ payload }) => {
            const frame = JSON.parse(String(payload));
            if (frame.type === 'res' && holds.has(frame.id)) heldAt ??= Date.now();
          });
        });
        await page.reload();
        await page.getByTestId('sidebar').getByRole('button', { name: 'More chat' }).click();
        await page.getByTestId('composer-input').fill('a long answer please');
        await page.getByTestId('composer-input').press('Enter');
        await page.getByTestId('stop-button').waitFor();
        const asked = Date.now();
        await control(socketPath, { inject: 'window', kind: 'close_requested' });
        const dialog = page.getByTestId('confirm-dialog');
        await dialog.waitFor();
        await waitFor(() => heldAt, { what: 'the page to tell the host that it asks the user' });
        console.log('  held after', heldAt - asked, 'ms');
        if (heldAt - asked >= QUIT_GRACE_MS) {
          slow.push(heldAt - asked);
          if (attempt < 3) continue;
          throw new Error(`the page's word came after the host's wait in each try (${slow.join(', ')} ms): nothing to judge`);
        }
        // past the host's own wait (it began before the page heard of the request), the app is
        // still there while the user reads
        await new Promise((r) => setTimeout(r, heldAt + QUIT_GRACE_MS + 1500 - Date.now()));
        expectEqual(alive(host.pid), true, 'the host did not end by itself');
        expectEqual(typeof (await invoke('session_get_state')).state, 'string', 'the host answers');
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await control(socketPath, { inject: 'window', kind: 'close_requested' });
        await dialog.getByRole('button', { name: 'Quit' }).click();
        await waitFor(() => !alive(host.pid), { ms: 10_000, what: 'Quit to end the app' });
        await assertClean();
        await close().catch(() => undefined);
        return;
      } finally {
        await host.stop();
      }
    }
  });
}
