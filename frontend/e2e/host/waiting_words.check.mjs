// What a chat that waits says of itself, in German.
//
// The agent writes a line and asks at once for a permission for a call it has not run: the line
// is written (no "Schreibt…" under it), the call's card waits rather than runs, and a reply the
// agent opened with no words in it leaves no empty label above the card. A Stop the agent
// ignores, then a message: until the agent is restarted for it, the header says that the app
// waits for the agent to stop, not that the chat is ready.
import { readySettings } from './seed.mjs';

const deny = (id, title) => ({
  permission: { toolCall: { toolCallId: id, title, kind: 'execute', rawInput: { command: title } }, options: [{ optionId: 'no', name: 'Reject', kind: 'reject_once' }] },
  as: id,
});
const prompt = (word, steps) => ({ method: 'session/prompt', params: { prompt: [{ text: { $contains: word } }] }, steps, result: { stopReason: 'end_turn' } });

const scenario = {
  handlers: [
    prompt('ask first', [
      // the request follows the text at once, its call told only with the request
      { chunk: 'Before I run it:', messageId: 'm-before' },
      deny('t-ls', 'ls -la'),
    ]),
    prompt('no words', [
      { chunk: '\n\n', messageId: 'm-blank' },
      { toolCall: { toolCallId: 't-pwd', title: 'pwd', kind: 'execute' } },
      deny('t-pwd', 'pwd'),
      { toolCallUpdate: { status: 'failed' } },
    ]),
    // deaf to a stop: it goes on and answers only after a minute
    prompt('keep going', [{ chunk: 'working on it', messageId: 'm-busy' }, { sleep: 60 }]),
  ],
};

/** The chat's rows in the order shown: a card as "tool: title: status", a message as "role: all its words". */
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"], [data-testid="transcript"] [data-testid="tool-card"]')].map((m) => {
      if (m.dataset.testid === 'tool-card') return `tool: ${m.querySelector('.tool-title')?.textContent ?? ''}: ${(m.querySelector('.tool-status')?.textContent ?? '').trim()}`;
      const role = [...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '';
      return `${role}: ${m.innerText.trim().replace(/\s+/g, ' ')}`;
    }),
  );

async function sendText(page, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('a chat that waits for a permission or for a stop says so in German', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'de' }, scenario });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de' });
      const bar = page.getByTestId('permission-bar');
      const header = page.getByTestId('chat-state');
      const answer = async () => {
        await bar.getByRole('button', { name: 'Ablehnen', exact: true }).click();
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
      };

      await sendText(page, 'ask first');
      await bar.waitFor({ timeout: 30_000 });
      const asked = ['user: Sie ask first Karte teilen', 'assistant: Vorrel Build Before I run it: Karte teilen'];
      let shown = [];
      const settled = await waitFor(async () => JSON.stringify((shown = await rows(page))) === JSON.stringify(asked), { ms: 5000, what: 'the written line and the waiting card' }).catch(() => false);
      expectEqual(settled, true, `the rows while the permission waits: ${JSON.stringify(shown)}`);
      expectEqual(await header.innerText(), 'Wartet auf Sie', 'the header while the permission waits');
      await shot(page, 'waiting-words-permission-de');
      await answer();

      await sendText(page, 'no words');
      await bar.waitFor({ timeout: 30_000 });
      await waitFor(async () => (await rows(page)).some((r) => r.startsWith('tool: pwd')), { ms: 5000, what: 'the card of pwd' }).catch(() => undefined);
      // what a late part of the blank reply would have shown meanwhile
      await page.waitForTimeout(500);
      expectEqual((await rows(page)).slice(-2), ['user: Sie no words Karte teilen', 'tool: pwd: Wartet auf den Start'], 'no empty reply above the card');
      await shot(page, 'waiting-words-blank-de');
      await answer();

      await sendText(page, 'keep going');
      await waitFor(async () => (await rows(page)).some((r) => r.includes('working on it')), { ms: 20_000, what: 'the reply being written' });
      await page.getByTestId('stop-button').click();
      await sendText(page, 'next one');
      // the host gives the stopped agent 5 s to answer before it restarts it
      await waitFor(async () => (await header.innerText()) === 'Wartet, bis der Agent anhält…', { ms: 4000, what: 'the header waiting for the stop' });
      await shot(page, 'waiting-words-stopping-de');
      await waitFor(async () => (await rows(page)).some((r) => r.startsWith('tool: Agent restarted')), { ms: 20_000, what: 'the restart card' });
      await waitFor(async () => (await header.innerText()) !== 'Wartet, bis der Agent anhält…', { ms: 20_000, what: 'the header past the stop' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
