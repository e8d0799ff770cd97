// The session records against the real host: a stored journal is shown when its session is
// opened, pinning and archiving from the session menu land in the index, and deleting a session
// removes its row and its folder.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkNeeding } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

function seed(host) {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = {
    id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false,
  };
  const session = (id, title, updatedAt) => ({
    id, projectId: 'p-demo', title, agentSessionId: null, createdAt: NOW, updatedAt, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(
    join(host.dataRoot, 'sessions_index.json'),
    JSON.stringify([session('s-journal', 'Journal chat', NOW), session('s-second', 'Second chat', '2026-02-01T10:00:00Z')], null, 2),
  );
  const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });
  mkdirSync(join(host.dataRoot, 'sessions', 's-journal'), { recursive: true });
  writeFileSync(
    join(host.dataRoot, 'sessions', 's-journal', 'messages.json'),
    JSON.stringify([message('u1', 'user', 'what is stored here?'), message('a1', 'assistant', 'the stored reply')]),
  );
  mkdirSync(join(host.dataRoot, 'sessions', 's-second'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-second', 'messages.json'), '[]');
}

function storedRow(host, id) {
  return JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8')).find((r) => r.id === id);
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('opening a session shows the journal the host stored', ['projects_list', 'sessions_list', 'session_messages'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Journal chat' }).click();
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('what is stored here?').waitFor();
      await transcript.getByText('the stored reply').waitFor();
      await shot(page, 'session-journal');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('pinning and archiving from the session menu land in the index', ['sessions_list', 'session_set_pinned', 'session_set_archived'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      const row = page.locator('[data-session-id="s-second"]');
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await row.getByRole('menuitem', { name: 'Pin' }).click();
      const pinned = await waitFor(() => (storedRow(host, 's-second')?.pinned ? storedRow(host, 's-second') : null), {
        what: 'the pinned row',
      });
      expectEqual(pinned.updatedAt, '2026-02-01T10:00:00Z', 'pinning keeps updatedAt');
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await row.getByRole('menuitem', { name: 'Archive' }).click();
      await waitFor(() => storedRow(host, 's-second')?.archived === true, { what: 'the archived row' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('deleting a session removes its row and its folder', ['sessions_list', 'session_delete'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      const row = page.locator('[data-session-id="s-second"]');
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await row.getByRole('menuitem', { name: 'Delete' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await waitFor(() => storedRow(host, 's-second') === undefined, { what: 'the row gone from the index' });
      await waitFor(() => !existsSync(join(host.dataRoot, 'sessions', 's-second')), { what: 'the folder gone' });
      expectEqual(storedRow(host, 's-journal')?.title, 'Journal chat', 'the other session stays');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
