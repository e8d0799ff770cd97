// A chat reopened on an agent on the public ACP SDK that keeps its sessions and loads them again
// (tests/peers/sdk_load_agent.mjs), as a user meets it: a chat of text, a tool call, a plan and a
// long reply, then the app quit and started again (or the agent killed under it), the chat opened
// again and a second message sent. Such an agent replays the whole conversation before it answers
// the load: the page and the chat's journal on disk must hold every message once, the replay must
// not come out as a new reply nor as usage, and the agent must answer with the earlier turns in
// mind. A load the agent refuses, or of a session it no longer has, falls back to a new session
// told the earlier turns, with no failure shown. Each runs on every SDK release installed.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { endKeeping } from './harness.mjs';
import { installedSdks } from './sdk_peers.mjs';

// The first turns of the chat: the message, and the end of its reply.
const FIRST_TURNS = [
  ['hello there', 'Noted: hello there'],
  ['use a tool', 'Read the file'],
  ['make a plan', 'Plan made'],
  ['a long one', 'the end'],
];
const REMEMBERED = 'Earlier you said: hello there | use a tool | make a plan | a long one';
const RETOLD = 'The app told me the earlier turns';
const PRIOR = '[Prior conversation context';
// Tall enough for the whole chat, so that every row of it is on the page.
const VIEW = { viewport: { width: 1200, height: 2400 } };

// The long reply's run of "x " counted, so that what a failure prints stays short.
const short = (text) => text.replace(/(?:x ){10,}/g, (run) => `x*${run.length / 2} `);

// What the chat shows, in order: each message's role and text, each tool card's title.
const rowsOf = async (page) =>
  (await page.getByTestId('chat').evaluate((chat) =>
    [...chat.querySelectorAll('[data-testid="message"], [data-testid="tool-card"]')].map((el) =>
      el.dataset.testid === 'tool-card'
        ? `tool: ${el.querySelector('.tool-title')?.textContent.trim()}`
        : `${[...el.classList].find((c) => c.startsWith('role-'))}: ${[...el.querySelectorAll('.pre, .markdown')].map((n) => n.textContent.trim()).join(' ')}`,
    ),
  )).map(short);

// Every message the chat showed from now on, even for a moment, as `rowsOf` tells it.
const watchShown = (page) =>
  page.getByTestId('chat').evaluate((chat) => {
    window.__shown = new Set();
    const note = () =>
      chat.querySelectorAll('[data-testid="message"]').forEach((el) =>
        window.__shown.add(`${[...el.classList].find((c) => c.startsWith('role-'))}: ${[...el.querySelectorAll('.pre, .markdown')].map((n) => n.textContent.trim()).join(' ')}`),
      );
    new MutationObserver(note).observe(chat, { childList: true, subtree: true, characterData: true });
  });
const shownSince = async (page) => (await page.evaluate(() => [...window.__shown])).map(short);

// The chat's journal as the store holds it: `messages.json`, and the lines of a tail left beside it.
function storedJournal(dataRoot, chatId) {
  const folder = join(dataRoot, 'sessions', chatId);
  const tail = join(folder, 'messages.tail.jsonl');
  return {
    rows: journalRows(JSON.parse(readFileSync(join(folder, 'messages.json'), 'utf8'))),
    tail: existsSync(tail) ? readFileSync(tail, 'utf8').split('\n').filter(Boolean).length : 0,
  };
}
const journalRows = (messages) => messages.map((m) => short(`${m.role}: ${m.content}`));

// What the agent recorded of `event` (of requests: of `method`).
const agentRecords = (host, event, method) =>
  host.transcript().filter((r) => r.program === 'sdk-load' && r.event === event && (!method || r.message?.method === method));
const promptOf = (host, text) =>
  agentRecords(host, 'recv', 'session/prompt').find((r) => r.message.params.prompt.some((b) => b.text?.includes(text)));
const planOf = async (invoke, chatId) => ((await invoke('session_plan_chrome_get', { sessionId: chatId }))?.entries ?? []).map((e) => e.content);
const promptText = (record) => record.message.params.prompt.map((b) => b.text ?? '').join('\n');

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const { sdk, version } of installedSdks('the session load checks')) {
    const on = (what, fn) => check(`sdk load agent ${version} (${sdk.name}): ${what}`, () => fn(sdk));
    await on('a chat reopened after a restart is loaded once, replayed nowhere, and the agent remembers it', reopenAfterRestart);
    await on('a chat whose agent was killed is loaded again by its next message', reopenAfterKill);
    await on('a load the agent refuses, or of a session it lost, goes on in a new session told the earlier turns', refusedLoads);
  }

  // A chat of the first turns on a host whose agent keeps its histories in a folder of the
  // check's; `scene` runs with it and may start the host again on the same data.
  async function withChat(sdk, agentEnv, scene) {
    const history = mkdtempSync(join(tmpdir(), 'vorrel-load-history-'));
    const env = {
      VORREL_PEER_AGENT: 'sdk_load_agent.mjs',
      VORREL_PEER_HISTORY_DIR: history,
      ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}),
      ...agentEnv,
    };
    const hosts = [await startHost({ agent: 'sdk', env })];
    try {
      const first = hosts[0];
      const opened = await openPage(first, VIEW);
      for (const [message, reply] of FIRST_TURNS) {
        await sendAndWait(opened.page, message, reply);
      }
      const [row] = await opened.invoke('sessions_list');
      const before = await rowsOf(opened.page);
      expectEqual(before.length, 9, `the first turns shown (${JSON.stringify(before)})`);
      const journal = journalRows(await opened.invoke('session_messages', { id: row.id }));
      const plan = await planOf(opened.invoke, row.id);
      expectEqual(plan, ['Survey the code', 'Write the change'], 'the plan kept for the chat');
      // The same app launched again on the same data; `more` changes the agent's environment.
      const relaunch = async (more = {}) => {
        await opened.close();
        await endKeeping(first);
        const next = await startHost({ agent: 'sdk', env: { ...env, ...more, VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
        hosts.push(next);
        const again = await openPage(next, VIEW);
        await again.page.locator(`li.session-row[data-session-id="${row.id}"] > button.session-item`).click();
        await waitFor(async () => (await rowsOf(again.page)).length === before.length || null, {
          ms: 20_000,
          what: 'the reopened chat',
        });
        return { host: next, ...again };
      };
      await scene({ first, opened, row, before, journal, plan, history, relaunch });
    } finally {
      for (const host of hosts.reverse()) await host.stop();
      rmSync(history, { recursive: true, force: true });
    }
  }

  async function sendAndWait(page, message, reply) {
    await page.getByTestId('composer-input').fill(message);
    await page.getByTestId('composer-input').press('Enter');
    await waitFor(async () => (await rowsOf(page)).some((r) => r.startsWith('role-assistant') && r.includes(reply)) || null, {
      ms: 30_000,
      what: `the reply "${reply}"`,
    });
    await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
  }

  // The second message on the reopened chat and what the user and the stored chat then hold:
  // the earlier rows unchanged, the message and its reply once each, nothing else shown even for
  // a moment.
  async function secondMessage({ page, before, reply }) {
    await watchShown(page);
    await sendAndWait(page, 'recall please', reply);
    const after = await rowsOf(page);
    expectEqual(after, [...before, 'role-user: recall please', `role-assistant: ${reply}`], 'the chat after the second message');
    // The reply may show in parts as it streams; anything else is a stray.
    const stray = (await shownSince(page)).filter(
      (t) => !before.includes(t) && t !== 'role-user: recall please' && !(t.startsWith('role-assistant: ') && `role-assistant: ${reply}`.startsWith(t)),
    );
    expectEqual(stray, [], 'messages shown for a moment during the second turn');
    expectEqual(await page.getByTestId('error-banner').count(), 0, 'no failure shown');
  }

  // The journal as the host reads it, then as the quit app left it on disk (`dataRoot`).
  async function storedAfter({ host, dataRoot, invoke, row, journal, reply }) {
    const expected = [...journal, 'user: recall please', `assistant: ${reply}`];
    expectEqual(journalRows(await invoke('session_messages', { id: row.id })), expected, 'the journal the host reads');
    await endKeeping(host);
    expectEqual(storedJournal(dataRoot, row.id), { rows: expected, tail: 0 }, 'the journal on disk');
  }

  async function reopenAfterRestart(sdk) {
    await withChat(sdk, {}, async ({ first, row, before, journal, plan, relaunch }) => {
      const again = await relaunch();
      expectEqual(await again.page.getByTestId('context-meter').count(), 0, 'no usage before the second message');
      await secondMessage({ ...again, before, reply: REMEMBERED });
      const load = agentRecords(again.host, 'recv', 'session/load');
      expectEqual(load.map((r) => r.message.params.sessionId), [row.agentSessionId], 'one load, of the chat\'s agent session');
      expectEqual(agentRecords(again.host, 'replayed')[0]?.updates > 2000, true, 'the agent replayed the whole conversation');
      const prompt = promptOf(again.host, 'recall please');
      expectEqual(prompt.pid, load[0].pid, 'the message went to the agent that loaded the chat');
      expectEqual(promptText(prompt).includes(PRIOR), false, 'the loaded agent was not told the earlier turns again');
      // The replayed context report is no usage of this launch.
      expectEqual(await again.page.getByTestId('context-meter').count(), 0, 'no usage counted from the replay');
      expectEqual((await again.invoke('sessions_list'))[0].agentSessionId, row.agentSessionId, 'the chat keeps its agent session');
      expectEqual(await planOf(again.invoke, row.id), plan, 'the plan after the replay');
      await storedAfter({ host: again.host, dataRoot: first.dataRoot, invoke: again.invoke, row, journal, reply: REMEMBERED });
    });
  }

  async function reopenAfterKill(sdk) {
    await withChat(sdk, {}, async ({ first, opened, row, before, journal }) => {
      const agent = promptOf(first, 'hello there').pid;
      process.kill(agent, 'SIGKILL');
      await opened.page.getByTestId('error-banner').waitFor({ timeout: 20_000 });
      expectEqual(await rowsOf(opened.page), before, 'the chat after the agent died');
      await secondMessage({ ...opened, before, reply: REMEMBERED });
      const load = agentRecords(first, 'recv', 'session/load');
      expectEqual(load.map((r) => r.message.params.sessionId), [row.agentSessionId], 'one load, of the chat\'s agent session');
      const prompt = promptOf(first, 'recall please');
      expectEqual(prompt.pid !== agent && prompt.pid === load[0].pid, true, 'a new agent loaded the chat and took the message');
      expectEqual(promptText(prompt).includes(PRIOR), false, 'the loaded agent was not told the earlier turns again');
      await storedAfter({ host: first, dataRoot: first.dataRoot, invoke: opened.invoke, row, journal, reply: REMEMBERED });
    });
  }

  async function refusedLoads(sdk) {
    for (const [why, more, forget] of [
      ['refused', { VORREL_PEER_LOAD: 'fail' }, false],
      ['of a lost session', {}, true],
    ]) {
      await withChat(sdk, {}, async ({ first, row, before, journal, history, relaunch }) => {
        if (forget) rmSync(join(history, `${encodeURIComponent(row.agentSessionId)}.jsonl`));
        const again = await relaunch(more);
        await secondMessage({ ...again, before, reply: RETOLD });
        const load = agentRecords(again.host, 'recv', 'session/load');
        expectEqual(load.map((r) => r.message.params.sessionId), [row.agentSessionId], `${why}: the load tried once`);
        const fresh = agentRecords(again.host, 'recv', 'session/new').filter((r) => r.pid === load[0].pid);
        expectEqual(fresh.length, 1, `${why}: a new session on the same agent`);
        expectEqual(promptText(promptOf(again.host, 'recall please')).includes(PRIOR), true, `${why}: the new session told the earlier turns`);
        const [listed] = await again.invoke('sessions_list');
        expectEqual(listed.agentSessionId !== row.agentSessionId, true, `${why}: the chat takes the new agent session`);
        // The chat goes on in the new session, whose agent now remembers the second message.
        await sendAndWait(again.page, 'recall again', 'Earlier you said: recall please');
        expectEqual(promptText(promptOf(again.host, 'recall again')).includes(PRIOR), false, `${why}: the earlier turns told once`);
        expectEqual(agentRecords(again.host, 'recv', 'session/load').length, 1, `${why}: no load tried again`);
        const stored = journalRows(await again.invoke('session_messages', { id: row.id }));
        expectEqual(stored.slice(0, journal.length + 2), [...journal, 'user: recall please', `assistant: ${RETOLD}`], `${why}: the journal`);
        await endKeeping(again.host);
        expectEqual(storedJournal(first.dataRoot, row.id).rows.length, journal.length + 4, `${why}: messages.json on disk`);
      });
    }
  }
}
