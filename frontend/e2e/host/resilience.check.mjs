// Turns that go wrong, against the real host: an agent that stays silent gets the stall banner
// (the stall threshold lowered to its floor of 15 s through the `streamStallSeconds` setting),
// and an agent that dies mid-reply shows its crash: the cancelled-turn marker in the transcript
// and the crash error in the session state, with the partial reply kept in the journal.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary } from './harness.mjs';
import { readySettings } from './seed.mjs';

const settings = { ...readySettings, streamStallSeconds: 15 };

const NOW = '2026-03-01T10:00:00+00:00';
const HEALED = 's-healed';

// A chat a killed host left mid-turn: its journal ends with the user's message and its turn
// lease is still active. `files` replaces the two files (a second start over the healed ones).
function seedInterruptedTurn(host, files, id = HEALED) {
  const dir = join(host.dataRoot, 'sessions', id);
  mkdirSync(dir, { recursive: true });
  const row = {
    id, projectId: null, title: 'Interrupted chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW,
    modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([row], null, 2));
  const journal = [{ id: 'u1', role: 'user', content: 'long job', createdAt: NOW }];
  const lease = {
    schema: 1, status: 'active', sessionId: id, agentSessionId: null, turnId: 't1', startedAt: NOW,
    updatedAt: NOW, phase: 'streaming', permissionPending: false, pendingTool: null,
  };
  writeFileSync(join(dir, 'messages.json'), files?.journal ?? JSON.stringify(journal));
  writeFileSync(join(dir, 'turn_lease.json'), files?.lease ?? JSON.stringify(lease, null, 2));
}

function sessionFiles(host, id = HEALED) {
  const dir = join(host.dataRoot, 'sessions', id);
  return { journal: readFileSync(join(dir, 'messages.json'), 'utf8'), lease: readFileSync(join(dir, 'turn_lease.json'), 'utf8') };
}

async function sendFromComposer(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.keyboard.press('Enter');
  await page.getByTestId('transcript').getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('resilience: a turn a killed host left open is closed at start-up, once', async () => {
    let healed;
    const first = await startHost({ settings, prepare: (h) => seedInterruptedTurn(h) });
    try {
      healed = sessionFiles(first);
      const journal = JSON.parse(healed.journal);
      expectEqual(
        journal.map((m) => [m.role, m.content, m.marker ?? null]),
        [
          ['user', 'long job', null],
          ['tool', 'turn_cancelled|host_exit', 'turn_cancelled'],
        ],
        'the journal after the first start',
      );
      expectEqual(JSON.parse(healed.lease).status, 'interrupted', 'the lease after the first start');
    } finally {
      await first.stop();
    }
    const second = await startHost({ settings, prepare: (h) => seedInterruptedTurn(h, healed) });
    try {
      expectEqual(sessionFiles(second), healed, 'the files after a second start');
      // A turn in flight in the running host is no business of a second instance: it hands its
      // launch to the running one and ends without healing anything.
      seedInterruptedTurn(second, undefined, 's-running');
      const running = sessionFiles(second, 's-running');
      const env = Object.fromEntries(
        readFileSync(`/proc/${second.pid}/environ`, 'utf8')
          .split('\0')
          .filter(Boolean)
          .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
      );
      const relay = spawnSync(hostBinary, [], { env, timeout: 20_000, encoding: 'utf8' });
      expectEqual(relay.status, 0, `the second instance ends at once (${relay.stderr})`);
      expectEqual(sessionFiles(second, 's-running'), running, 'the running turn after a second instance');
    } finally {
      await second.stop();
    }
  });

  await check('resilience: a silent agent raises the stall banner', async () => {
    const host = await startHost({
      settings,
      scenario: { handlers: [{ method: 'session/prompt', noReply: true }] },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await sendFromComposer(page, 'are you there?');
      const banner = page.getByTestId('stall-banner');
      await banner.waitFor({ timeout: 45_000 });
      expectEqual(await banner.getAttribute('data-tier'), 'pre_first_token', 'the stall tier');
      await shot(page, 'stall-banner');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('resilience: an agent that exits mid-reply shows its crash', async () => {
    const host = await startHost({
      settings,
      scenario: {
        handlers: [
          {
            method: 'session/prompt',
            noReply: true,
            steps: [{ chunks: ['Half of', ' the answer'] }, { sleep: 0.5 }, { exit: 137 }],
          },
        ],
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.evaluate(() => {
        window.__crashCheck = [];
        window.__VORREL_INTERNALS__.listen('session://state', (p) => window.__crashCheck.push(p));
      });
      await sendFromComposer(page, 'start working');
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('The agent exited before the reply was complete').waitFor({ timeout: 30_000 });
      // the deck names the crash with its code and offers its actions
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 20_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash');
      const crashed = await waitFor(
        async () => (await page.evaluate(() => window.__crashCheck)).find((p) => p.lastError) ?? null,
        { ms: 20_000, what: 'a state with the crash error' },
      );
      expectEqual(crashed.lastError, { code: 'AGENT_CRASHED', message: 'Agent process exited (code 137)' }, 'the crash error');
      expectEqual(crashed.state, 'disconnected', 'the state after the crash');
      await transcript.getByText('Half of the answer').waitFor();
      const journal = JSON.parse(readFileSync(join(host.dataRoot, 'sessions', crashed.sessionId, 'messages.json'), 'utf8'));
      expectEqual(
        journal.map((m) => [m.role, m.content]).slice(-2),
        [
          ['assistant', 'Half of the answer'],
          ['tool', 'turn_cancelled|agent_exit'],
        ],
        'the journal ends with the partial reply and the cancel marker',
      );
      await shot(page, 'agent-crash');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
