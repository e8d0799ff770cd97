// A long chat opened from a cold link: it paints from its last page with the whole chat's length,
// the rows above it read a page at a time as the user scrolls to them (the whole journal is never
// read). A user who drags the view to the top at once sees the chat's first message, and walking
// the whole chat down from there shows every message once, in order: none is lost or shown twice
// where the pages meet. Dragged to the middle, the chat reads that page first and shows it; a
// wheel scroll up from there reads the pages above as they come into view, and the row at the top
// of the view stays where it stood as its page lands. So at phone widths too.
// A message link to a row above the last page (a search result) still takes the view to it, and
// one opened by a new user in a fresh browser shows a middle row from the page the host finds for
// it, asked for before the chat's last page: the whole journal is never read for it. The chunks
// such a link runs first are compiled as they load, not a function at a time as they first run.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, seeding } from './seed.mjs';

const STORED = 2000;
const ID = 's-long';
const PHONE = { width: 420, height: 800 };
/** A narrower phone, held upright. */
const NARROW_PHONE = { width: 390, height: 844 };

const seed = (host) => {
  seeding([chat(ID, 'Long chat')])(host);
  const rows = Array.from({ length: STORED }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    // a second paragraph long enough to wrap otherwise at each width than the list guesses
    content: i % 5 === 3 ? `message ${i}\n\nwith a second paragraph ${'that goes on a while '.repeat(8)}` : `message ${i}`,
    thought: null,
    createdAt: NOW,
    isError: false,
  }));
  mkdirSync(join(host.dataRoot, 'sessions', ID), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', ID, 'messages.json'), JSON.stringify(rows));
};

/**
 * Installed in the page: `__view()` answers the rows in the transcript's view, top first, each
 * with its key, its message text and whether it is a placeholder; `__settled()` waits (up to
 * 10 s) until the view shows rows and no placeholder, as a user waits for the rows to show.
 */
const helpers = () => {
  const list = () => document.querySelector('[data-testid="transcript"]');
  window.__view = () => {
    const box = list().getBoundingClientRect();
    return [...list().querySelectorAll('.vrow')]
      .map((row) => ({ row, b: row.getBoundingClientRect() }))
      .filter(({ b }) => b.bottom > box.top && b.top < box.bottom)
      .sort((x, y) => x.b.top - y.b.top)
      .map(({ row }) => ({
        key: row.dataset.vkey,
        text: /message \d+/.exec(row.textContent ?? '')?.[0] ?? '',
        unread: row.querySelector('[data-testid="message-unread"]') !== null,
      }));
  };
  // the row at the top of the transcript's view and where its top stands from the view's top,
  // in pixels; with `key`, where that row stands (null when it is not mounted)
  window.__topRow = (key = null) => {
    const box = list().getBoundingClientRect();
    const rows = [...list().querySelectorAll('.vrow')].map((row) => ({ key: row.dataset.vkey, b: row.getBoundingClientRect() }));
    const row = key === null ? rows.filter(({ b }) => b.bottom > box.top && b.top <= box.top).sort((x, y) => x.b.top - y.b.top)[0] : rows.find((r) => r.key === key);
    return row ? { key: row.key, at: row.b.top - box.top } : null;
  };
  window.__settled = async (scrolled = true) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    // the list takes a scroll in the frame after it: the rows in view before that are the old ones
    if (scrolled) {
      await frame();
      await frame();
    }
    const started = performance.now();
    const waiting = (view) => view.length === 0 || view.some((r) => r.unread);
    while (waiting(window.__view()) && performance.now() - started < 10_000) await frame();
    return window.__view();
  };
};

/** Holds the view at the top until the row at the top of the view is the chat's first message. */
const toTop = () =>
  new Promise((resolve) => {
    const list = document.querySelector('[data-testid="transcript"]');
    const started = performance.now();
    const tick = () => {
      list.scrollTop = 0;
      const top = window.__view()[0];
      if (top?.key === 'm0') return resolve({ key: 'm0', text: top.text, ms: performance.now() - started });
      if (performance.now() - started > 20_000) return resolve({ key: top?.key ?? null, text: top?.text ?? '' });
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
    // the step below has waited for the frames that take the scroll
    const view = await window.__settled(false);
    const keys = [...list.querySelectorAll('.vrow')].map((r) => r.dataset.vkey);
    if (new Set(keys).size !== keys.length) twice.push(keys.filter((k, i) => keys.indexOf(k) !== i));
    views.push(view.map((r) => [r.key, r.text]));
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

/** The journal reads the page asks the host for, from the frames it sends. */
function watchReads(page) {
  const reads = [];
  page.on('websocket', (ws) =>
    ws.on('framesent', ({ payload }) => {
      try {
        const m = JSON.parse(typeof payload === 'string' ? payload : payload.toString());
        if (m?.type === 'req' && /^session_messages/.test(m.method)) reads.push({ method: m.method, ...m.params });
      } catch {
        // not a command
      }
    }),
  );
  return reads;
}

/** The whole journal read: `session_messages` with neither a tail nor a count. */
const whole = (reads) => reads.filter((r) => r.method === 'session_messages' && r.fromId == null && r.last == null);

/** Rows of a view that are messages, each shown with its own text, one after another as stored. */
function inOrder(view) {
  const places = view.map((r) => Number(r.key.slice(1)));
  const own = view.every((r) => r.text === `message ${r.key.slice(1)}`);
  return own && view.every((r) => /^m\d+$/.test(r.key)) && places.every((p, i) => i === 0 || p === places[i - 1] + 1);
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor, browser }) {
  /** The chat's cold link opened in a fresh page of this size, its last message shown. */
  async function coldLink(host, viewport) {
    const opened = await openPage(host, viewport ? { viewport } : {});
    const { page } = opened;
    await page.addInitScript(helpers);
    await page.goto('about:blank');
    const reads = watchReads(page);
    // a cold load of the chat's link, as a bookmark or a reload opens it
    await page.goto(`${host.url}#/session/${ID}`);
    await page.getByTestId('transcript').getByText(`message ${STORED - 1}`, { exact: true }).waitFor({ timeout: 20_000 });
    return { ...opened, reads };
  }

  await check('long chat: a cold link scrolled to the top shows the first message; every message shows once, in order', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close, reads } = await coldLink(host);
      // the user drags the view to the top as soon as the chat is shown
      const top = await page.evaluate(toTop);
      if (top.key !== 'm0') await shot(page, 'long-chat-top');
      expectEqual(top.key, 'm0', 'the row at the top of the chat');
      expectEqual(top.text, 'message 0', 'the first message is shown');
      await waitFor(() => page.getByText('message 0', { exact: true }).isVisible(), { what: 'the first message on screen' });
      expectEqual(reads.some((r) => r.method === 'session_messages_page' && r.start === 0), true, 'the first page was read');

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
      expectEqual(whole(reads), [], 'reads of the whole journal');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('long chat: a cold link dragged to the middle reads that page first and a wheel scroll up reads the pages above; the row at the top of the view stays in place, at desktop and phone widths', async () => {
    const host = await startHost({ prepare: seed });
    try {
      for (const [where, viewport] of [['desktop', null], ['phone', PHONE], ['narrow phone', NARROW_PHONE]]) {
        const { page, assertClean, close, reads } = await coldLink(host, viewport);
        const before = reads.length;
        // the scroll bar dragged to the middle at once; the row at the top of the view in the
        // first frame that shows one there (a placeholder while its page is read)
        const held = await page.evaluate(() => {
          const list = document.querySelector('[data-testid="transcript"]');
          list.scrollTop = (list.scrollHeight - list.clientHeight) / 2;
          return new Promise((resolve) => {
            let frames = 0;
            const tick = () => {
              const top = window.__topRow();
              if (top || ++frames > 120) resolve(top);
              else requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          });
        });
        const middle = await page.evaluate(() => window.__settled());
        // its row stays where the placeholder stood, while it and the rows around it are read,
        // mounted (a few after each frame) and measured
        await page.evaluate(() => new Promise((r) => { let n = 0; const f = () => (++n < 30 ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }));

        const row = held?.key.replace(/^unread:/, 'm') ?? null;
        const landed = row === null ? null : await page.evaluate((key) => window.__topRow(key), row);
        if (landed === null || Math.abs(landed.at - held.at) > 1) await shot(page, `long-chat-anchor-${where.replace(' ', '-')}`);
        expectEqual(landed !== null && Math.abs(landed.at - held.at) <= 1, true,
          `${where}: the row at the top of the view stays in place as its page lands (${JSON.stringify({ held, landed })})`);
        if (!inOrder(middle)) await shot(page, `long-chat-middle-${where}`);
        expectEqual(inOrder(middle), true, `${where}: the middle shows its messages in order (${JSON.stringify(middle.map((r) => r.key))})`);
        const first = Number(middle[0].key.slice(1));
        expectEqual(first > STORED * 0.3 && first < STORED * 0.7, true, `${where}: the view is in the middle of the chat (at ${first})`);
        const asked = reads.slice(before).filter((r) => r.method === 'session_messages_page');
        expectEqual(asked[0]?.start <= first && first < asked[0]?.start + asked[0]?.count, true, `${where}: the page read first holds the middle (${JSON.stringify(asked[0])})`);

        // the wheel takes the view up two pages' worth of rows, a notch at a time
        const box = await page.getByTestId('transcript').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        for (let i = 0; i < 40; i += 1) {
          await page.mouse.wheel(0, -400);
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
        }
        const above = await page.evaluate(() => window.__settled());
        expectEqual(inOrder(above), true, `${where}: the rows scrolled up to show in order (${JSON.stringify(above.map((r) => r.key))})`);
        const reached = Number(above[0].key.slice(1));
        expectEqual(reached < first - 100, true, `${where}: the wheel went up from ${first} to ${reached}`);

        // and to the top from there
        const top = await page.evaluate(toTop);
        expectEqual(top.key, 'm0', `${where}: the row at the top of the chat`);
        const keys = await page.evaluate(() => [...document.querySelectorAll('[data-testid="transcript"] .vrow')].map((r) => r.dataset.vkey));
        expectEqual(keys.filter((k, i) => keys.indexOf(k) !== i), [], `${where}: rows mounted twice`);
        expectEqual(whole(reads), [], `${where}: reads of the whole journal`);
        await assertClean();
        await close();
      }
    } finally {
      await host.stop();
    }
  });

  await check("long chat: a new user's link to a middle message shows it from its page, read first; the journal is never read whole", async () => {
    const host = await startHost({ prepare: seed });
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: 'en-US' });
    try {
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      await page.addInitScript(helpers);
      const reads = watchReads(page);
      // the link is the first page this browser opens
      const middle = STORED / 2 + 7;
      await page.goto(`${host.url}#/session/${ID}/m/m${middle}`);
      const row = page.locator(`.vrow[data-vkey="m${middle}"]`);
      await row.getByText(`message ${middle}`, { exact: true }).waitFor({ timeout: 20_000 });
      const view = await page.evaluate(() => window.__settled(false));
      if (!view.some((r) => r.key === `m${middle}`)) await shot(page, 'long-chat-link-middle');
      expectEqual(view.some((r) => r.key === `m${middle}` && r.text === `message ${middle}`), true, `the linked message is in view (${JSON.stringify(view.map((r) => r.key))})`);
      expectEqual(inOrder(view), true, `the rows around it show in order (${JSON.stringify(view.map((r) => r.key))})`);
      const first = reads.find((r) => r.method.startsWith('session_messages'));
      expectEqual(first?.method === 'session_messages_page' && first.messageId === `m${middle}`, true, `the first journal read asks for the message's page (${JSON.stringify(first)})`);
      expectEqual(whole(reads), [], 'reads of the whole journal');
      expectEqual(problems, [], 'page errors');
    } finally {
      await context.close();
      await host.stop();
    }
  });

  await check('long chat: a cold message link to an early message shows that message', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.addInitScript(helpers);
      await page.goto('about:blank');
      await page.goto(`${host.url}#/session/${ID}/m/m5`);
      const row = page.locator('.vrow[data-vkey="m5"]');
      await row.waitFor({ timeout: 20_000 });
      await waitFor(() => row.isVisible(), { what: 'the linked message in view' });
      const view = await page.evaluate(() => window.__settled());
      expectEqual(view.some((r) => r.key === 'm5' && r.text === 'message 5'), true, `the linked message is in view (${JSON.stringify(view.map((r) => r.key))})`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('long chat: the chunks a cold link runs first ask to be compiled whole as they load', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.goto(`${host.url}#/session/${ID}/m/m5`);
      await page.locator('.vrow[data-vkey="m5"]').waitFor({ timeout: 20_000 });
      // the entry and the chunks the document preloads for the workbench's first render (as
      // served: the page adds its own preloads later): each is compiled lazily, a function at a
      // time on the main thread as it first runs, unless its first line asks otherwise (a
      // comment anywhere else is not read)
      const heads = await page.evaluate(async () => {
        const served = new DOMParser().parseFromString(await (await fetch(location.href)).text(), 'text/html');
        const urls = [...served.querySelectorAll('script[type="module"][src], link[rel="modulepreload"]')].map((e) => e.getAttribute('src') ?? e.getAttribute('href'));
        return Promise.all(urls.map(async (url) => [url, (await (await fetch(url)).text()).split('\n', 1)[0]]));
      });
      expectEqual(heads.some(([path]) => /\/App-[^/]*\.js$/.test(path)), true, `the workbench's chunk is preloaded (${heads.map(([p]) => p).join(', ')})`);
      expectEqual(heads.filter(([, first]) => first !== '//# allFunctionsCalledOnLoad').map(([path]) => path), [], 'chunks without the compile hint as their first line');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
