// What a chat keeps of its turns across an app restart, with an agent that numbers its replies and
// tool calls afresh in every process (tests/standins/scenarios/fresh_ids_per_process.json: every
// reply is "msg-0", every tool call "t1"): the reply and tool card of the turn before the restart
// stay as they were beside those after it, on the page and after a reload. Then two replies cut
// inside code by Stop: the page shows the cut code without an empty code box, and the Markdown
// export closes the fence, so that what follows is no code. And a reply whose text comes before,
// between and after tool calls: each text keeps its place around the cards it came between, as it
// streams, after a reload and in the journal (at phone width, in French).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawerSettled, endKeeping } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const scenario = join(repo, 'tests/standins/scenarios/fresh_ids_per_process.json');

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  async function send(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
  }
  const idle = (page) => page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });

  // Both replies and both finished tool cards, each once.
  async function bothTurns(page, when) {
    const chat = page.getByTestId('chat');
    await waitFor(async () => (await chat.innerText()).includes('Second answer'), { ms: 30_000, what: `the second reply ${when}` });
    const text = await chat.innerText();
    expectEqual([text.split('First answer').length - 1, text.split('Second answer').length - 1], [1, 1], `each reply once ${when}`);
    const cards = chat.getByTestId('tool-card');
    await waitFor(async () => (await cards.count()) === 2, { what: `two tool cards ${when}` });
    const classes = await Promise.all((await cards.all()).map((c) => c.getAttribute('class')));
    expectEqual(
      classes.map((c) => c.includes('status-completed')),
      [true, true],
      `both tool cards finished ${when}`,
    );
  }

  // Text, a call, text, a second call, text: under one message id of the agent's, and under none.
  const call = (id, title) => [
    { toolCall: { toolCallId: id, title, kind: 'execute', status: 'in_progress', rawInput: { command: 'ls' } } },
    { sleep: 0.3 },
    { toolCallUpdate: { status: 'completed' } },
  ];
  const aroundCalls = (messageId) => [
    { chunk: 'Je regarde d’abord les fichiers.', ...(messageId ? { messageId } : {}) },
    ...call(`${messageId ?? 'x'}-1`, 'Lister les fichiers'),
    { chunk: 'Deux fichiers : je lis le premier.', ...(messageId ? { messageId } : {}) },
    ...call(`${messageId ?? 'x'}-2`, 'Lire a.txt'),
    { chunk: 'C’est fait : tout est en ordre.', ...(messageId ? { messageId } : {}) },
  ];
  const ORDER = ['Je regarde d’abord les fichiers.', 'Lister les fichiers', 'Deux fichiers : je lis le premier.', 'Lire a.txt', 'C’est fait : tout est en ordre.'];

  await check('stored turns: text before, between and after tool calls keeps its place around their cards', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'fr' },
      prepare: seeding([chat('s-order', 'Ordre')]),
      scenario: { handlers: [when('avec', aroundCalls('m-1')), when('sans', aroundCalls(null))] },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'fr-FR' });
      await page.getByTestId('drawer-toggle').click();
      await page.getByTestId('sidebar').getByRole('button', { name: 'Ordre' }).click();
      await drawerSettled(page);
      const transcript = page.getByTestId('transcript');
      // the transcript's rows from the question on, as their texts and cards read
      const rowsAfter = async (question) => {
        const rows = await transcript.locator('[data-testid="message"], [data-testid="tool-card"]').evaluateAll((els) =>
          els.map((el) => (el.dataset.testid === 'tool-card' ? el.querySelector('.tool-title')?.textContent ?? '' : el.querySelector('.markdown, .pre')?.textContent?.trim() ?? '')),
        );
        return rows.slice(rows.indexOf(question) + 1);
      };
      for (const word of ['avec', 'sans']) {
        const question = `Travaille ${word} identifiant`;
        await send(page, question);
        await transcript.getByText('C’est fait : tout est en ordre.').nth(word === 'avec' ? 0 : 1).waitFor({ timeout: 30_000 });
        await idle(page);
        await waitFor(async () => JSON.stringify(await rowsAfter(question)) === JSON.stringify(ORDER) || null, {
          what: `the texts between the cards as they streamed (${word}): ${JSON.stringify(await rowsAfter(question))}`,
        });
      }
      await shot(page, 'stored-turns-text-around-cards');
      // the journal keeps the texts apart, each before the card it came before
      const journal = await invoke('session_messages', { id: 's-order' });
      const kept = journal.filter((m) => m.role !== 'user').map((m) => (m.role === 'tool' ? m.content.split('\n')[0].split('|')[3] : m.content));
      expectEqual(kept, [...ORDER, ...ORDER], 'the journal in the order the agent wrote');
      await page.reload();
      await page.getByTestId('transcript').getByText('C’est fait : tout est en ordre.').nth(1).waitFor({ timeout: 30_000 });
      expectEqual(await rowsAfter('Travaille sans identifiant'), ORDER, 'the order after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('stored turns: ids an agent reuses after a restart keep both turns, and a reply cut in code stays readable', async () => {
    const first = await startHost({ scenario });
    let second = null;
    try {
      const opened = await openPage(first);
      await send(opened.page, 'alpha question');
      await waitFor(async () => (await opened.page.getByTestId('chat').innerText()).includes('First answer'), {
        ms: 30_000,
        what: 'the first reply',
      });
      await idle(opened.page);
      await opened.page.getByTestId('chat').getByTestId('tool-card').waitFor();
      const [row] = (await opened.invoke('sessions_list')) ?? [];
      await opened.close();
      await endKeeping(first);

      second = await startHost({ scenario, env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      const { page, invoke, assertClean, close } = await openPage(second);
      await page.locator(`[data-session-id="${row.id}"] > button`).first().click();
      await page.getByTestId('chat').getByText('First answer').waitFor({ timeout: 20_000 });
      await send(page, 'bravo question');
      await bothTurns(page, 'on the page');
      await idle(page);
      const journal = (await invoke('session_messages', { id: row.id })) ?? [];
      const ids = journal.filter((m) => m.role !== 'user').map((m) => m.id);
      expectEqual(ids, ['msg-0', 'tool-t1', 'msg-0~2', 'tool-t1~2'], 'the journal keeps each turn under its own ids');
      await page.reload();
      await bothTurns(page, 'after a reload');

      // Stopped inside a code block, and just after a fence opened.
      const chat = page.getByTestId('chat');
      await send(page, 'charlie question');
      await chat.getByText('const cut = 1;').waitFor({ timeout: 30_000 });
      await page.getByTestId('stop-button').click();
      await idle(page);
      await send(page, 'delta question');
      await chat.getByText('And then:').waitFor({ timeout: 30_000 });
      await page.getByTestId('stop-button').click();
      await idle(page);
      const blocks = chat.locator('.code-block');
      expectEqual(await blocks.count(), 1, 'one code box: the cut code, none for the fence opened last');
      expectEqual((await blocks.first().innerText()).includes('const cut = 1;'), true, 'the cut code is shown as code');
      await shot(page, 'stored-turns-cut-code');

      await page.locator(`[data-session-id="${row.id}"]`).hover();
      await page.locator(`[data-session-id="${row.id}"] .session-menu-button`).click();
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('session-export').click()]);
      const text = readFileSync(await download.path(), 'utf8');
      expectEqual(text.includes('Here is the start:\n```js\nconst cut = 1;\n```\n\n*You stopped the reply.'), true, `the cut code closed before the stop note:\n${text}`);
      expectEqual(text.includes('```python'), false, `the fence cut before its first line is left out:\n${text}`);
      const fences = text.split('\n').filter((line) => /^(`{3,}|~{3,})/.test(line));
      expectEqual(fences.length % 2, 0, `every fence of the export is closed:\n${text}`);
      await assertClean();
      await close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
}
