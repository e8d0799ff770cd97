// Where a long transcript's view goes when the user sends: a message sent while the user reads
// higher up takes the view down to it, and the view follows its reply as it streams; a user who
// scrolls up while a reply streams, without sending, is left where they are. A queued message
// steered into the running turn from higher up takes the view down to it too.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, seeding, when } from './seed.mjs';

const STORED = 240;
const PARTS = 40;
const reply = (name) => Array.from({ length: PARTS }, (_, i) => `${name} paragraph ${i}\n\n`);

// A chat `id` with STORED messages already in it.
const longChat = (id, title) => (host) => {
  seeding([chat(id, title)])(host);
  const rows = Array.from({ length: STORED }, (_, i) => ({
    id: `stored-${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i % 2 === 0 ? `question ${i}` : `answer ${i}\n\nwith a second paragraph`,
    thought: null,
    createdAt: NOW,
    isError: false,
  }));
  mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(rows));
};
const seed = longChat('s-long', 'Long chat');
const scenario = {
  handlers: [
    when('first', [{ chunks: reply('first'), chunkInterval: 0.1, messageId: 'm-first' }]),
    when('second', [{ chunks: reply('second'), chunkInterval: 0.25, messageId: 'm-second' }]),
  ],
};

/**
 * How far the transcript's view is from its end, and whether the element of `selector` (the last
 * of them the transcript has mounted) is wholly in view.
 */
function where(selector) {
  const list = document.querySelector('[data-testid="transcript"]');
  const el = selector ? [...list.querySelectorAll(selector)].at(-1) : null;
  const box = list.getBoundingClientRect();
  const r = el?.getBoundingClientRect();
  return {
    gap: list.scrollHeight - list.scrollTop - list.clientHeight,
    inView: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
    text: el?.textContent ?? '',
  };
}

/**
 * Whether the transcript's view is where the user's wheel turns put it: a wheel turn's scroll
 * lands in a frame after the wheel event, so the view counts as put once `count` wheel events
 * reached the transcript and its place held over the frames since.
 */
function wheelsLanded(count) {
  const list = document.querySelector('[data-testid="transcript"]');
  if ((list.wheelsSeen ?? 0) < count) return false;
  return new Promise((resolve) => {
    let top = list.scrollTop;
    let still = 0;
    const frame = () => {
      if (Math.abs(list.scrollTop - top) >= 1) [top, still] = [list.scrollTop, 0];
      else still += 1;
      if (still >= 3) resolve(true);
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** Scrolls the transcript up as a user turns the wheel, and waits until those turns have landed. */
async function scrollUp(page, waitFor) {
  const turns = 4;
  await page.getByTestId('transcript').hover();
  await page.evaluate(() => {
    const list = document.querySelector('[data-testid="transcript"]');
    if (list.wheelsSeen === undefined) list.addEventListener('wheel', () => (list.wheelsSeen += 1), { passive: true });
    list.wheelsSeen = 0;
  });
  for (let i = 0; i < turns; i += 1) await page.mouse.wheel(0, -2500);
  await page.getByRole('button', { name: 'Jump to latest' }).waitFor();
  await waitFor(() => page.evaluate(wheelsLanded, turns), { what: 'the view where the wheel turns put it' });
}

// The view at the last user message shown, once its text is `text`.
const atUserMessage = (page, waitFor, text, what) =>
  waitFor(
    async () => {
      const w = await page.evaluate(where, '.message.role-user');
      return w.text.includes(text) && w.inView && w.gap < 48;
    },
    { what },
  );

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('scroll: a send from higher up shows the message and follows its reply; scrolling up during a reply stays', async () => {
    const host = await startHost({ prepare: seed, scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Long chat' }).click();
      const transcript = page.getByTestId('transcript');
      await transcript.getByText(`answer ${STORED - 1}`).waitFor({ timeout: 20_000 });
      // the user reads higher up, then sends
      await scrollUp(page, waitFor);
      await page.getByTestId('composer-input').fill('the first question');
      await page.getByTestId('composer-input').press('Enter');
      await atUserMessage(page, waitFor, 'the first question', 'the view at the message just sent').catch(async (e) => {
        await shot(page, 'scroll-follow-not-followed');
        throw e;
      });

      // the view follows the reply while it streams, and ends at its end
      const shownAt = async (part) =>
        waitFor(async () => {
          const w = await page.evaluate(where, '#msg-m-first');
          return w.text.includes(`first paragraph ${part}`) ? w : null;
        }, { ms: 30_000, what: `part ${part} of the first reply` });
      for (const part of [10, 25]) {
        expectEqual((await shownAt(part)).gap < 48, true, `the view at the end with part ${part} of the reply shown`);
      }
      await waitFor(
        async () => {
          const w = await page.evaluate(where, '#msg-m-first .markdown p');
          const writing = await page.locator('#msg-m-first').getByText('Writing…').count();
          return writing === 0 && w.text === `first paragraph ${PARTS - 1}`;
        },
        { ms: 30_000, what: 'the end of the first reply' },
      );
      // the finished row grows by its footer and the view follows it on the next frames
      let end = null;
      await waitFor(
        async () => {
          end = await page.evaluate(where, '#msg-m-first .markdown p');
          return end.gap < 48 && end.inView;
        },
        { ms: 5_000, what: 'the view at the end of the reply' },
      ).catch(() => undefined);
      expectEqual([end?.gap < 48, end?.inView], [true, true], 'the reply’s last part in view at its end');
      await shot(page, 'scroll-follow-end');

      // a user who scrolls up while the next reply streams, without sending, is left there
      await page.getByTestId('composer-input').fill('the second question');
      await page.getByTestId('composer-input').press('Enter');
      await page.locator('#msg-m-second').getByText('second paragraph 5', { exact: false }).waitFor({ timeout: 30_000 });
      await scrollUp(page, waitFor);
      await waitFor(
        async () => {
          const stored = (await invoke('session_messages', { id: 's-long' })).find((m) => m.id === 'm-second');
          return stored?.content.includes(`second paragraph ${PARTS - 1}`) && (await page.getByTestId('chat-header').locator('.state-streaming').count()) === 0;
        },
        { ms: 30_000, what: 'the end of the second reply' },
      );
      const away = await page.evaluate(where, null);
      expectEqual([away.gap > 1000, await page.getByRole('button', { name: 'Jump to latest' }).isVisible()], [true, true], 'the view where the user scrolled to');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('scroll: a message steered into the running turn from higher up shows, and the view follows the reply', async () => {
    const host = await startHost({
      prepare: longChat('s-steer-long', 'Steered chat'),
      scenario: {
        steps: [
          { expect: 'session/prompt', noReply: true, as: 'turn' },
          { chunk: 'Working on it.' },
          { expect: '_zentari/interject', timeout: 30 },
          { chunk: 'Noted: the tests run too.' },
          { respond: 'turn', result: { stopReason: 'end_turn' } },
        ],
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Steered chat' }).click();
      const transcript = page.getByTestId('transcript');
      await transcript.getByText(`answer ${STORED - 1}`).waitFor({ timeout: 20_000 });
      await page.getByTestId('composer-input').fill('start the work');
      await page.getByTestId('composer-input').press('Enter');
      await transcript.getByText('Working on it.').waitFor({ timeout: 30_000 });
      // queued while the turn runs, then steered in from higher up
      await page.getByTestId('composer-input').fill('also run the tests');
      await page.getByTestId('composer-input').press('Enter');
      await scrollUp(page, waitFor);
      await page.getByTestId('queue-panel').getByRole('button', { name: 'Steer' }).click();
      await atUserMessage(page, waitFor, 'also run the tests', 'the view at the steered message').catch(async (e) => {
        await shot(page, 'scroll-follow-steer-not-followed');
        throw e;
      });
      await transcript.getByText('Noted: the tests run too.').waitFor({ timeout: 30_000 });
      let end = null;
      await waitFor(
        async () => {
          end = await page.evaluate(where, null);
          return end.gap < 48 && (await page.getByTestId('chat-header').locator('.state-streaming').count()) === 0;
        },
        { ms: 20_000, what: 'the view at the end of the reply after the steer' },
      ).catch(() => undefined);
      expectEqual(end?.gap < 48, true, 'the view at the end once the reply after the steer is in');
      expectEqual(
        await transcript.locator('.message.role-user').filter({ hasText: 'also run the tests' }).count(),
        1,
        'the steered message shown once',
      );
      await shot(page, 'scroll-follow-steered');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
