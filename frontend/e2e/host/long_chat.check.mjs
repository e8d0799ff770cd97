// A long chat opened from a cold link: it paints from its last rows and the rest of its journal
// follows. A user who drags the view to the top at once sees the chat's first message, and walking
// the whole chat down from there shows every message once, in order: none is lost or shown twice
// where the first rows and the rest of the journal meet.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, seeding } from './seed.mjs';

const STORED = 2000;
const ID = 's-long';

const seed = (host) => {
  seeding([chat(ID, 'Long chat')])(host);
  const rows = Array.from({ length: STORED }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i % 5 === 3 ? `message ${i}\n\nwith a second paragraph` : `message ${i}`,
    thought: null,
    createdAt: NOW,
    isError: false,
  }));
  mkdirSync(join(host.dataRoot, 'sessions', ID), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', ID, 'messages.json'), JSON.stringify(rows));
};

/** Holds the view at the top until the row at the top of the view is the chat's first message. */
const toTop = () =>
  new Promise((resolve) => {
    const list = document.querySelector('[data-testid="transcript"]');
    const started = performance.now();
    const tick = () => {
      list.scrollTop = 0;
      const box = list.getBoundingClientRect();
      const top = [...list.querySelectorAll('.vrow')]
        .map((row) => ({ row, b: row.getBoundingClientRect() }))
        .filter(({ b }) => b.bottom > box.top && b.top < box.bottom)
        .sort((x, y) => x.b.top - y.b.top)[0];
      if (top?.row.dataset.vkey === 'm0') return resolve({ key: 'm0', text: top.row.textContent });
      if (performance.now() - started > 20_000) return resolve({ key: top?.row.dataset.vkey ?? null, text: top?.row.textContent ?? '' });
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

/**
 * Walks the chat from its top to its end a view at a time and answers, for each view, the rows
 * it shows (by their place on screen) with their text, and any id mounted twice.
 */
const walk = async () => {
  const list = document.querySelector('[data-testid="transcript"]');
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const views = [];
  const twice = [];
  for (let guard = 0; guard < 5000; guard += 1) {
    const box = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll('.vrow')];
    const keys = rows.map((r) => r.dataset.vkey);
    if (new Set(keys).size !== keys.length) twice.push(keys.filter((k, i) => keys.indexOf(k) !== i));
    views.push(
      rows
        .map((row) => ({ row, b: row.getBoundingClientRect() }))
        .filter(({ b }) => b.bottom > box.top && b.top < box.bottom)
        .sort((x, y) => x.b.top - y.b.top)
        .map(({ row }) => [row.dataset.vkey, /message \d+/.exec(row.textContent ?? '')?.[0] ?? '']),
    );
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
    list.scrollTop += list.clientHeight;
    await frame();
  }
  return { views, twice };
};

/**
 * The rows of views walked down one after another: each view goes on where the one before ended,
 * and the rows it shares with it (those the view's edges cut, and the end of the chat, where the
 * last step is shorter) are taken once.
 */
function joined(views) {
  const rows = [];
  for (const view of views) {
    const same = (n) => view.slice(0, n).every((r, i) => r[0] === rows[rows.length - n + i]?.[0]);
    let shared = Math.min(view.length, rows.length);
    while (shared > 0 && !same(shared)) shared -= 1;
    rows.push(...view.slice(shared));
  }
  return rows;
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('long chat: a cold link scrolled to the top shows the first message; every message shows once, in order', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      // a cold load of the chat's link, as a bookmark or a reload opens it
      await page.goto('about:blank');
      await page.goto(`${host.url}#/session/${ID}`);
      const transcript = page.getByTestId('transcript');
      await transcript.getByText(`message ${STORED - 1}`, { exact: true }).waitFor({ timeout: 20_000 });

      // the user drags the view to the top as soon as the chat is shown
      const top = await page.evaluate(toTop);
      if (top.key !== 'm0') await shot(page, 'long-chat-top');
      expectEqual(top.key, 'm0', 'the row at the top of the chat');
      expectEqual(top.text.includes('message 0'), true, 'the first message is shown');
      await waitFor(() => page.getByText('message 0', { exact: true }).isVisible(), { what: 'the first message on screen' });

      const { views, twice } = await page.evaluate(walk);
      expectEqual(twice, [], 'rows mounted twice');
      const seen = joined(views);
      // a message shown twice under two ids counts twice: the rows are told apart by their text
      const order = seen.map(([, text]) => `m${text.slice('message '.length)}`);
      const wanted = Array.from({ length: STORED }, (_, i) => `m${i}`);
      const lost = wanted.filter((key) => !order.includes(key));
      const doubled = order.filter((key, i) => order.indexOf(key) !== i);
      expectEqual({ lost: lost.slice(0, 10), doubled: doubled.slice(0, 10) }, { lost: [], doubled: [] }, 'messages lost or shown twice');
      expectEqual(order, wanted, 'the messages in the order stored');
      const wrong = seen.filter(([key, text]) => text !== `message ${key.slice(1)}`).slice(0, 5);
      expectEqual(wrong, [], 'each row shows its own message');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
