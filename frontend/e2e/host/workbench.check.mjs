// The workbench page against the real host: the sidebar lists what the store holds, a session is
// renamed through the host, and a reply of the agent stand-in streams into the transcript.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkNeeding } from './harness.mjs';

// Commands the host does not have yet; a check that needs one is skipped (and says so) until it lands.
const NOW = '2026-03-01T10:00:00Z';

function seed(host, projectDir) {
  mkdirSync(projectDir, { recursive: true });
  const project = {
    id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false,
  };
  const session = (id, title, extra = {}) => ({
    id, projectId: 'p-demo', title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null, ...extra,
  });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(
    join(host.dataRoot, 'sessions_index.json'),
    JSON.stringify([session('s-first', 'First chat'), session('s-old', 'Old chat', { archived: true })], null, 2),
  );
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);
  await check('the sidebar lists the host projects and sessions, archived ones folded away', ['projects_list', 'sessions_list'], async () => {
    const host = await startHost({ prepare: (h) => seed(h, join(h.base, 'demo')) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByText('demo').waitFor();
      await sidebar.getByRole('button', { name: 'First chat' }).waitFor();
      expectEqual(await sidebar.getByRole('button', { name: 'Old chat' }).count(), 0, 'archived session shown');
      await sidebar.getByRole('button', { name: 'Show archived (1)' }).click();
      await sidebar.getByRole('button', { name: 'Old chat' }).waitFor();
      await shot(page, 'sidebar');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('renaming a session in the sidebar stores the new title in the index', ['projects_list', 'sessions_list', 'session_rename'], async () => {
    const host = await startHost({ prepare: (h) => seed(h, join(h.base, 'demo')) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const row = page.locator('[data-session-id="s-first"]');
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await row.getByRole('menuitem', { name: 'Rename' }).click();
      const input = page.getByRole('textbox', { name: 'Session title' });
      await input.fill('Renamed chat');
      await input.press('Enter');
      await page.getByTestId('sidebar').getByRole('button', { name: 'Renamed chat' }).waitFor();
      const stored = await waitFor(() => {
        const rows = JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8'));
        const first = rows.find((r) => r.id === 's-first');
        return first?.title === 'Renamed chat' ? first : null;
      }, { what: 'the renamed row in sessions_index.json' });
      expectEqual(stored.title, 'Renamed chat', 'stored title');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a sent message streams the agent reply into the transcript as markdown', ['sessions_list', 'session_messages', 'session_send'], async () => {
    const reply = 'Sure: **bold** and `code`.\n\n```py\nprint(42)\n```\n\nMath: $a^2+b^2$';
    const host = await startHost({
      prepare: (h) => seed(h, join(h.base, 'demo')),
      scenario: { reply, chunkInterval: 0.02 },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'First chat' }).click();
      await page.getByTestId('composer-input').fill('hello host');
      await page.keyboard.press('Enter');
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('hello host', { exact: true }).waitFor({ timeout: 30_000 });
      await transcript.locator('strong', { hasText: 'bold' }).waitFor({ timeout: 30_000 });
      await transcript.locator('code.hljs.language-py').waitFor();
      await transcript.locator('.katex').waitFor();
      // The project folder is no repository: the Git panel says so in words.
      await page.getByTestId('git-unavailable').getByText('This folder is not a Git repository.').waitFor();
      await shot(page, 'chat-streamed');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
