// The agent task views against the real host and the agent stand-in, as a user meets them: a
// running turn shows in the tasks panel with its plan's progress and on its plan board, the kanban
// lists the chats by state, the operations entry opens the reliability centre with the chat's
// stalls and saves a support bundle that carries them, and a message is saved as a PNG card.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { control, deepFolder, hostSocket, shownWhole } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

function seed(host) {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const row = (id, title, updatedAt) => ({
    id, projectId: 'p-demo', title, agentSessionId: null, createdAt: NOW, updatedAt, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  });
  const rows = [row('s-busy', 'Busy chat', '2026-03-01T11:00:00Z'), row('s-quiet', 'Quiet chat', NOW)];
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  for (const r of rows) {
    mkdirSync(join(host.dataRoot, 'sessions', r.id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', r.id, 'messages.json'), '[]');
  }
}

// The turn stays open with a plan of three steps, one done, until the user stops it.
const scenario = {
  steps: [
    { expect: 'session/prompt', noReply: true, as: 'turn' },
    {
      plan: [
        { content: 'Read the code', status: 'completed', priority: 'high' },
        { content: 'Write the fix', status: 'in_progress', priority: 'high' },
        { content: 'Run the tests', status: 'pending', priority: 'medium' },
      ],
    },
    { chunk: 'Working on the fix now.', messageId: 'm-work' },
    { expect: 'session/cancel', timeout: 120 },
    { respond: 'turn', result: { stopReason: 'cancelled' } },
  ],
};

// The entries of a ZIP file by name, with their texts.
function zipTexts(path) {
  const script = 'import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(json.dumps({n: z.read(n).decode("utf-8","replace") for n in z.namelist()}))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor, artifacts }) {
  await check('a running turn shows in the tasks panel and the kanban, the ops entry opens the reliability centre, and a share card is saved', async () => {
    const socketPath = hostSocket('vorrel-e2e-tasks');
    const host = await startHost({ prepare: seed, scenario, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Busy chat' }).click();
      await page.getByTestId('composer-input').fill('fix the bug');
      await page.keyboard.press('Enter');
      await page.getByTestId('transcript').getByText('Working on the fix now.').waitFor({ timeout: 30_000 });

      // The tasks panel: the running turn, its state and its plan's progress.
      await page.getByTestId('tasks-panel-toggle').getByText('Tasks (1)').waitFor({ timeout: 10_000 });
      await page.getByTestId('tasks-panel-toggle').click();
      const task = page.getByTestId('tasks-panel').locator('[data-testid="task-row"][data-session-id="s-busy"]');
      await task.waitFor();
      expectEqual(await task.getAttribute('data-column'), 'running', 'the turn is running');
      await task.getByText('1 of 3 steps · Now: Write the fix').waitFor();
      expectEqual(await page.getByTestId('tasks-panel').getByTestId('task-row').count(), 1, 'only the running chat is listed');
      await shot(page, 'tasks-panel');

      // Its plan as a board: each entry in its column.
      await task.getByTestId('task-board').click();
      const board = page.getByTestId('task-board');
      await board.getByTestId('task-board-in_progress').getByText('Write the fix').waitFor();
      await board.getByTestId('task-board-completed').getByText('Read the code').waitFor();
      await board.getByTestId('task-board-pending').getByText('Run the tests').waitFor();
      await board.getByTestId('task-board-close').click();
      await page.getByTestId('tasks-panel-toggle').click();
      await page.getByTestId('tasks-panel').waitFor({ state: 'detached' });

      // The kanban lists the chats by state.
      await page.getByTestId('tasks-kanban').click();
      const kanban = page.getByTestId('kanban-pane');
      await kanban.waitFor();
      await kanban.getByTestId('kanban-column-running').locator('[data-session-id="s-busy"]').waitFor();
      await kanban.getByTestId('kanban-column-idle').locator('[data-session-id="s-quiet"]').waitFor();
      expectEqual(await kanban.getByTestId('kanban-column-waiting').getByTestId('kanban-card').count(), 0, 'no chat waits for the user');
      await shot(page, 'tasks-kanban');

      // The agent dashboard, reached through the operations entry: the host's agent processes read, not left loading.
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-modal').getByTestId('ops-dashboard').click();
      const dashboard = page.getByTestId('agent-dashboard');
      await dashboard.getByTestId('dashboard-agents').getByText(/^Agent processes: \d+ live, \d+ in the background/).waitFor({ timeout: 10_000 });
      await dashboard.getByTestId('dashboard-counts').getByText('Chats running: 1').waitFor();
      await page.keyboard.press('Escape');
      await dashboard.waitFor({ state: 'detached' });
      // a card opens its chat in the chat pane
      await kanban.locator('[data-session-id="s-busy"]').click();
      await page.getByTestId('transcript').getByText('Working on the fix now.').waitFor();

      // Stopping ends the turn: the panel empties and the kanban has the chat as finished.
      await page.getByTestId('tasks-panel-toggle').click();
      await page.getByTestId('tasks-panel').waitFor();
      await page.getByTestId('stop-button').click();
      await page.getByTestId('tasks-none').waitFor({ timeout: 30_000 });

      // The reliability centre, reached through the operations entry: the chat's stalls from the history.
      await page.evaluate(() => {
        const at = Date.now();
        localStorage.setItem('vorrel.stallHistory', JSON.stringify([
          { kind: 'stall', sessionId: 's-quiet', seconds: 40, at: at - 60_000 },
          { kind: 'stall', sessionId: 's-busy', seconds: 95, at: at - 30_000 },
        ]));
        window.dispatchEvent(new Event('vorrel-stall-history-change'));
      });
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-modal').getByTestId('ops-reliability').click();
      const centre = page.getByTestId('reliability-center');
      await centre.waitFor();
      await centre.getByTestId('stall-row').getByText('No output for 95 s').waitFor();
      expectEqual(await centre.getByTestId('stall-row').count(), 1, 'only the viewed chat’s stall');
      await centre.getByTestId('ledger').waitFor();
      await shot(page, 'tasks-reliability');

      // The support bundle lands where the save dialog was answered and carries the stall timeline.
      const saves = deepFolder(host.base, 'saves');
      const bundle = join(saves, 'support.zip');
      await waitFor(() => existsSync(socketPath), { what: 'the control socket' });
      await control(socketPath, { inject: 'save_dialog', path: bundle });
      await centre.getByTestId('reliability-bundle').click();
      await shownWhole(centre.getByTestId('reliability-bundle-outcome'), `Support bundle saved to ${bundle}`);
      const stalls = JSON.parse(zipTexts(bundle)['stall-timeline.json'] ?? '[]');
      expectEqual(stalls.map((s) => [s.sessionId, s.seconds]), [['s-busy', 95], ['s-quiet', 40]], 'the bundle’s stall timeline');
      await centre.getByTestId('reliability-center-close').click();

      // A message saved as a share card: a PNG at the answered path.
      const card = join(saves, 'card.png');
      await control(socketPath, { inject: 'save_dialog', path: card });
      const message = page.getByTestId('message').filter({ hasText: 'Working on the fix now.' });
      await message.getByTestId('message-share-card').click();
      await shownWhole(message.getByTestId('share-card-outcome'), `Card saved to ${card}`);
      const png = readFileSync(card);
      expectEqual(png.subarray(1, 4).toString(), 'PNG', 'a PNG image was saved');
      expectEqual(png.readUInt32BE(16) > 600, true, 'the card is drawn at twice its width');
      if (artifacts) copyFileSync(card, join(artifacts, 'host-tasks-share-card.png'));
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('tasks: batch agents from the ops entry run one prompt in two projects, with the progress and each answer', async () => {
    const host = await startHost({
      prepare: (h) => {
        seed(h);
        const other = join(h.base, 'other');
        mkdirSync(other, { recursive: true });
        const projects = JSON.parse(readFileSync(join(h.dataRoot, 'projects.json'), 'utf8'));
        projects.push({ ...projects[0], id: 'p-other', name: 'other', path: other });
        projects.push({ ...projects[0], id: 'p-new', name: 'untrusted', path: join(h.base, 'new'), trusted: false });
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify(projects, null, 2));
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-batch').click();
      const batch = page.getByTestId('batch-agents');
      await batch.getByTestId('batch-project').first().waitFor();
      // only trusted projects can be chosen: the agent approves every tool call there
      expectEqual(await batch.getByTestId('batch-project').count(), 2, 'the two trusted projects are offered');
      await batch.getByTestId('batch-agents-run').click();
      await batch.getByText('Choose at least one project and write a prompt.').waitFor();
      for (const box of await batch.getByTestId('batch-project').all()) await box.check();
      await batch.getByTestId('batch-agents-prompt').fill('count the files');
      await batch.getByTestId('batch-agents-run').click();
      const progress = batch.getByTestId('batch-agents-progress');
      await batch.locator('[data-testid="batch-agents-progress"][data-finished="2"]').waitFor({ timeout: 60_000 });
      expectEqual(await progress.innerText(), '2 of 2 done · 2 succeeded · 0 failed', 'the progress at the end');
      const items = batch.getByTestId('batch-agents-item');
      expectEqual(await items.count(), 2, 'one answer per project');
      for (const item of await items.all()) {
        expectEqual(await item.getAttribute('data-ok'), 'true', 'the run succeeded');
        expectEqual(await item.locator('pre').innerText(), 'Stand-in headless reply: count the files', 'the agent’s answer');
      }
      const runs = host.transcript().filter((r) => r.event === 'start' && r.argv?.includes('count the files'));
      expectEqual(new Set(runs.map((r) => r.cwd)).size, 2, `the agent ran in each project (${JSON.stringify(runs.map((r) => r.cwd))})`);
      await shot(page, 'tasks-batch');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
