// A reply of many blocks, streamed in two messages with a tool step between them: once the turn
// ends, the page reads the journal back, where each message holds its own part and none repeats
// the one before. The rows take the stored messages over keeping the nodes of the blocks they
// streamed, each block once and in order, and end showing what the journal holds; a reload shows
// the same.
import { chat, seeding, when } from './seed.mjs';

const paragraph = (part, n) =>
  `Paragraph ${n} of part ${part} says enough about the parser to fill a few lines of the row, ` +
  `so that the reply is taller than the view: it reads the input once, keeps one buffer and ` +
  `writes its nodes in order (${part}.${n}).`;
const PART_ONE = `${Array.from({ length: 8 }, (_, n) => paragraph('one', n)).join('\n\n')}\n\n- a first item\n- a second item\n\n`;
const PART_TWO = `${paragraph('two', 0)}\n\n\`\`\`\nconst total = values.reduce((a, b) => a + b, 0);\n\`\`\`\n\n${paragraph('two', 1)}`;

/** A text cut into pieces of a few words, as an agent streams it. */
const pieces = (text) => text.match(/\S+\s*/g);

const seed = seeding([chat('s-blocks', 'Blocks chat')]);
const scenario = {
  handlers: [
    when('blocks', [
      { chunks: pieces(PART_ONE), chunkInterval: 0.01, messageId: 'r-one' },
      { toolCall: { toolCallId: 'read-1', title: 'Read src/parser.ts', kind: 'read' } },
      { toolCallUpdate: { toolCallId: 'read-1', status: 'completed' } },
      { chunks: pieces(PART_TWO), chunkInterval: 0.05, messageId: 'r-two' },
    ]),
  ],
};

/** The text of a message as the page shows it, from its stored Markdown (this reply's syntax only), without white space. */
const plain = (markdown) => markdown.replace(/```/g, '').replace(/^- /gm, '').replace(/\s+/g, '');

/** Records, in every frame from now on, the block nodes of the row `id` and their texts. */
function recordFrames(id) {
  const frames = [];
  window.__frames = frames;
  const tick = () => {
    const row = document.getElementById(`msg-${id}`);
    const nodes = row ? [...row.querySelectorAll('.markdown > .md-block')] : [];
    const last = frames[frames.length - 1];
    const texts = nodes.map((n) => n.textContent);
    if (!last || texts.join('\u0001') !== last.texts.join('\u0001') || nodes.some((n, i) => n !== last.nodes[i])) {
      frames.push({ nodes, texts, streaming: !!row?.textContent.includes('Writing…') });
    }
    if (!window.__stopFrames) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

/** What the frames from the streaming's end on show of the row, checked in the page (it holds the nodes). */
function judgeFrames() {
  window.__stopFrames = true;
  const frames = window.__frames;
  // from the last frame that showed the reply being written
  const end = frames.findLastIndex((f) => f.streaming);
  const after = frames.slice(Math.max(0, end));
  const final = after[after.length - 1];
  const problems = [];
  let mostAdded = 0;
  for (let i = 1; i < after.length; i += 1) {
    const [before, now] = [after[i - 1], after[i]];
    // a block that was there and is still there is the same node (not rebuilt, not refilled)
    before.nodes.forEach((node, j) => {
      const at = now.nodes.indexOf(node);
      if (at >= 0 && now.texts[at] !== before.texts[j]) problems.push(`frame ${i}: a block node changed its text`);
      if (at < 0 && now.texts.includes(before.texts[j]) && final.texts.includes(before.texts[j])) problems.push(`frame ${i}: a kept block was rebuilt`);
    });
    mostAdded = Math.max(mostAdded, now.nodes.filter((n) => !before.nodes.includes(n)).length);
  }
  // once the stored reply is taken, each frame shows its blocks, once each and in order
  const taken = after.findIndex((f) => f.texts.length > 0 && f.texts[0] === final.texts[0]);
  for (const f of after.slice(Math.max(0, taken)).filter((frame) => !frame.streaming)) {
    let from = 0;
    for (const t of f.texts) {
      const at = final.texts.indexOf(t, from);
      if (at < 0) problems.push(`a frame shows a block out of order or twice: ${t.slice(0, 40)}`);
      from = at + 1;
    }
  }
  return { problems: [...new Set(problems)], mostAdded, frames: after.length, blocks: final.texts.length, streamedBlocks: after[0]?.texts.length ?? 0 };
}

/** Each message of the chat: its id and its text as shown. */
const shownRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"]')].map((m) => [
      m.id.replace(/^msg-/, ''),
      (() => {
        // the text of the row's body without the code boxes' language labels
        const body = m.querySelector('.markdown, .pre')?.cloneNode(true);
        body?.querySelectorAll('.code-lang').forEach((label) => label.remove());
        return body?.textContent ?? '';
      })()
        .replace(/\s+/g, ''),
    ]),
  );

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('reply: a streamed reply of many blocks stays right after its turn ends and after a reload', async () => {
    const host = await startHost({ prepare: seed, scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 1200, height: 1400 } });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Blocks chat' }).click();
      await page.getByTestId('composer-input').fill('many blocks please');
      await page.getByTestId('composer-input').press('Enter');
      await page.locator('#msg-r-two .md-block').first().waitFor({ timeout: 30_000 });
      await page.evaluate(recordFrames, 'r-two');
      await waitFor(async () => (await page.getByText('Writing…').count()) === 0 && (await page.locator('#msg-r-two').textContent()).includes('(two.1)'), {
        ms: 30_000,
        what: 'the whole second message in its row',
      });
      const stored = (await invoke('session_messages', { id: 's-blocks', reconcile: null })).filter((m) => m.role !== 'tool');
      expectEqual(
        stored.filter((m) => m.role === 'assistant').map((m) => [m.id, plain(m.content)]),
        [
          ['r-one', plain(PART_ONE)],
          ['r-two', plain(PART_TWO)],
        ],
        'each stored message holds its own part',
      );
      await waitFor(async () => JSON.stringify(await shownRows(page)) === JSON.stringify(stored.map((m) => [m.id, plain(m.content)])), {
        ms: 10_000,
        what: 'the rows the journal holds',
      });
      const judged = await page.evaluate(judgeFrames);
      expectEqual(judged.problems, [], 'what the frames after the end show');
      // the stored message is what streamed: the row ends with the blocks it showed (the last one
      // completed), and no part of the message before it
      expectEqual(judged.blocks, judged.streamedBlocks, 'blocks of the row after the end');
      await shot(page, 'turn-end-reply');
      const before = await shownRows(page);
      await page.reload();
      await page.locator('#msg-r-two .md-block').first().waitFor({ timeout: 30_000 });
      await waitFor(async () => JSON.stringify(await shownRows(page)) === JSON.stringify(before), { ms: 10_000, what: 'the same rows after a reload' });
      expectEqual(await page.getByTestId('tool-card').count(), 1, 'tool cards after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
