// The commands a user runs on a running chat, against the real host: a message steered into a
// running turn lands in place in the transcript and the journal, the chat's model is switched
// from the composer, and a new chat is titled from its first message.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const NOW = '2026-03-01T10:00:00Z';

function seed(host, id, title) {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = {
    id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false,
  };
  const session = {
    id, projectId: 'p-demo', title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), '[]');
}

const row = (host, id) => JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8')).find((r) => r.id === id);
const received = (host, method) =>
  host.transcript().filter((r) => r.program === 'vorrel' && r.event === 'recv' && r.message?.method === method);

async function openChat(page, title) {
  await page.getByTestId('sidebar').getByRole('button', { name: title }).click();
}

async function say(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.keyboard.press('Enter');
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('a message steered into a running turn appears in place, between the two parts of the reply', async () => {
    const host = await startHost({
      prepare: (h) => seed(h, 's-steer', 'Steer chat'),
      scenario: {
        steps: [
          { expect: 'session/prompt', noReply: true, as: 'turn' },
          { chunk: 'Before the note.' },
          { expect: '_zentari/interject', timeout: 30 },
          { chunk: 'After the note.' },
          { respond: 'turn', result: { stopReason: 'end_turn' } },
        ],
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await openChat(page, 'Steer chat');
      await say(page, 'start the work');
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('Before the note.').waitFor({ timeout: 30_000 });
      await say(page, 'also run the tests');
      await page.getByTestId('queue-panel').getByRole('button', { name: 'Steer' }).click();
      await transcript.getByText('After the note.').waitFor({ timeout: 30_000 });
      // The journal as the host reads it back (its file and the tail of appends beside it).
      const stored = () => invoke('session_messages', { id: 's-steer' });
      await waitFor(async () => (await stored()).length === 4, { ms: 20_000, what: 'the four journal messages' });

      const shown = await transcript.getByTestId('message').evaluateAll((els) => els.map((el) => el.textContent ?? ''));
      const order = ['start the work', 'Before the note.', 'also run the tests', 'After the note.'].map((text) =>
        shown.findIndex((s) => s.includes(text)),
      );
      expectEqual(order.every((i) => i >= 0), true, `every message shown (${JSON.stringify(shown)})`);
      expectEqual([...order].sort((a, b) => a - b), order, 'the transcript order');
      expectEqual(
        (await stored()).map((m) => [m.role, m.content, m.marker ?? null]),
        [
          ['user', 'start the work', null],
          ['assistant', 'Before the note.', null],
          ['user', 'also run the tests', 'interjection'],
          ['assistant', 'After the note.', null],
        ],
        'the journal on disk',
      );
      expectEqual(received(host, '_zentari/interject')[0]?.message?.params?.text, 'also run the tests', 'what the agent got');
      await shot(page, 'session-side-steered');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("the chat's model is switched from the composer and reaches the agent", async () => {
    const host = await startHost({
      prepare: (h) => seed(h, 's-model', 'Model chat'),
      settings: { composerPrefsScope: 'session' },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await openChat(page, 'Model chat');
      await say(page, 'hello');
      await page.getByTestId('transcript').getByText('You said: hello').waitFor({ timeout: 30_000 });
      await page.getByTestId('composer-input').fill('vorrel-4.6-mini /model');
      await page.keyboard.press('Enter');
      const switched = () => received(host, 'session/set_model').find((r) => r.message.params?.modelId === 'vorrel-4.6-mini');
      const asked = await waitFor(switched, { ms: 20_000, what: 'session/set_model with the chosen model' });
      expectEqual(asked.message.params.sessionId, row(host, 's-model')?.agentSessionId, "the chat's agent session");
      await waitFor(() => row(host, 's-model')?.modelId === 'vorrel-4.6-mini', { what: 'the model in the index' });
      await page.getByText('Model: Vorrel 4.6 Mini', { exact: true }).waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a new chat takes its title from the first message, then the title the CLI suggests', async () => {
    const host = await startHost({
      prepare: (h) => seed(h, 's-title', 'New chat'),
      standin: { vorrel: { headlessReply: 'Title: Linker error explained' } },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.locator('[data-session-id="s-title"]').getByRole('button', { name: 'New chat' }).click();
      await say(page, 'why does the linker fail here?');
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByRole('button', { name: 'Linker error explained' }).waitFor({ timeout: 60_000 });
      expectEqual(row(host, 's-title')?.title, 'Linker error explained', 'the title in the index');
      const titleRun = host.transcript().find((r) => r.program === 'vorrel' && r.event === 'start' && r.argv?.[0] === '-p');
      expectEqual(titleRun?.argv?.slice(2, 4), ['--effort', 'low'], 'the headless title run');
      await shot(page, 'session-side-titled');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
