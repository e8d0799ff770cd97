// The workbench page against the real host: the send queue while the agent stand-in holds a turn
// open, a streaming reply that changes only its own transcript row, compaction from the slash menu
// with an empty note, the slash menu's ranking and what choosing an entry does to the text, the
// first message of a new chat while its agent starts, message links, and a mirror client that
// refuses a command outside its table without sending a frame.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { checkNeeding } from './harness.mjs';
import { settledRows } from './list_rows.mjs';

const NOW = '2026-03-01T10:00:00Z';

/** One project with one stored chat of two messages. */
function seedChat(title, { skills = [] } = {}) {
  return (host) => {
    const projectDir = join(host.base, 'demo');
    mkdirSync(projectDir, { recursive: true });
    for (const [name, description] of skills) {
      mkdirSync(join(projectDir, '.vorrel', 'skills', name), { recursive: true });
      writeFileSync(join(projectDir, '.vorrel', 'skills', name, 'SKILL.md'), `---\nname: ${name}\ndescription: ${description}\n---\n\n${description}\n`);
    }
    const project = { id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
    const row = {
      id: 's-chat', projectId: 'p-demo', title, agentSessionId: 'agent-s-chat', createdAt: NOW, updatedAt: NOW, modelId: null,
      archived: false, pinned: false, scheduled: false, worktreeBranch: null,
    };
    writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project]));
    writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([row]));
    const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });
    mkdirSync(join(host.dataRoot, 'sessions', 's-chat'), { recursive: true });
    writeFileSync(
      join(host.dataRoot, 'sessions', 's-chat', 'messages.json'),
      JSON.stringify([message('u1', 'user', 'earlier question'), message('a1', 'assistant', 'earlier answer')]),
    );
  };
}

/** The prompt texts the agent stand-in received, in order. */
function prompts(host) {
  return host
    .transcript()
    .filter((r) => r.program === 'vorrel' && r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => (r.message.params?.prompt ?? []).filter((b) => b?.type === 'text').map((b) => b.text).join(''));
}

async function openChat(openPage, host, title) {
  const opened = await openPage(host);
  await opened.page.getByTestId('sidebar').getByRole('button', { name: title }).click();
  await opened.page.getByTestId('transcript').getByText('earlier answer').waitFor();
  return opened;
}

/** Gaps or overlaps between the transcript's rows as the next frame has them (see `settledRows`). */
const rowGaps = async (page) => (await settledRows(page, '[data-testid="transcript"]', { frames: 0 })).gaps;

/** Whether the element's box lies inside the transcript's visible area. */
const inView = (locator) =>
  locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const view = el.closest('[data-testid="transcript"]').getBoundingClientRect();
    return box.top >= view.top - 1 && box.bottom <= view.bottom + 1 && box.height > 0;
  });

const menuNames = (page) => page.getByTestId('slash-menu').locator('.slash-name').allTextContents();

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor, browser }) {
  const check = checkNeeding(run);

  await check('page: a 21st message written during a turn drops the oldest queued one, and the queue goes out in order', [], async () => {
    // the first turn stays open until the page stops it; later turns get the default reply
    const scenario = {
      steps: [
        { expect: 'session/prompt', noReply: true, as: 'turn' },
        { chunk: 'Working on it' },
        { expect: 'session/cancel', timeout: 60 },
        { respond: 'turn', result: { stopReason: 'cancelled' } },
      ],
    };
    const host = await startHost({ scenario, prepare: seedChat('Queue chat') });
    try {
      const { page, assertClean, close } = await openChat(openPage, host, 'Queue chat');
      expectEqual(await rowGaps(page), [], 'the stored rows of the first paint sit at their measured heights');
      const input = page.getByTestId('composer-input');
      await input.fill('start a long task');
      await input.press('Enter');
      await page.getByTestId('transcript').getByText('Working on it').waitFor({ timeout: 20_000 });
      for (let i = 1; i <= 21; i += 1) {
        await input.fill(`follow-up ${i}`);
        await input.press('Enter');
      }
      await page.getByTestId('toast').getByText('Queue full (20) — dropped 1 oldest').waitFor();
      const panel = page.getByTestId('queue-panel');
      await panel.getByText('20 queued in this chat').waitFor();
      const queued = await panel.locator('.queue-text').allTextContents();
      expectEqual(queued.length, 20, 'queued items');
      expectEqual([queued[0], queued[19]], ['follow-up 2', 'follow-up 21'], 'the oldest was dropped');
      expectEqual(await input.inputValue(), '', 'the composer is cleared after queueing');
      // the open queue panel takes room from the transcript, which still shows the reply being written
      expectEqual(await inView(page.getByTestId('transcript').getByText('Working on it')), true, 'the streaming reply stays in view');
      await shot(page, 'page-queue-full');
      expectEqual(prompts(host), ['start a long task'], 'nothing queued reached the agent during the turn');

      // ending the turn sends the head of the queue, then the next once that turn has ended
      await page.getByTestId('stop-button').click();
      await waitFor(() => prompts(host).length >= 3, { ms: 30_000, what: 'two queued messages sent' });
      expectEqual(prompts(host).slice(0, 3), ['start a long task', 'follow-up 2', 'follow-up 3'], 'queued messages go out in order');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('page: while a reply streams, only its own row of the transcript changes', [], async () => {
    const chunks = Array.from({ length: 40 }, (_, i) => (i % 10 === 9 ? `word${i}\n\n` : `word${i} `));
    const scenario = {
      steps: [
        { expect: 'session/prompt', noReply: true, as: 'turn' },
        { chunks, chunkInterval: 0.02 },
        { respond: 'turn', result: { stopReason: 'end_turn' } },
      ],
    };
    const host = await startHost({ scenario, prepare: seedChat('Stream chat') });
    try {
      const { page, assertClean, close } = await openChat(openPage, host, 'Stream chat');
      // The shown messages switch from plain text to the renderer once it has loaded, a few per
      // frame: that switch is the page's own, not the stream's, so it is let finish first.
      await waitFor(() => page.evaluate(() => !document.querySelector('[data-testid="transcript"] .markdown.pre')), {
        ms: 20_000,
        what: 'the shown messages rendered',
      });
      await page.evaluate(() => {
        const seen = { rows: new Set(), streaming: null, done: false };
        window.__rows = seen;
        window.__VORREL_INTERNALS__.listen('session://stream', (p) => {
          if (p?.kind && p.kind !== 'assistant') return;
          seen.streaming ??= p.messageId;
          if (p.done) seen.done = true;
        });
        window.__VORREL_INTERNALS__.listen('session://state', (p) => {
          if (seen.streaming && p?.state === 'ready') seen.done = true;
        });
        // text and elements changed inside rows that were already shown, by row
        new MutationObserver((records) => {
          if (!seen.streaming || seen.done) return;
          for (const r of records) {
            const row = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest('.vrow');
            if (row) seen.rows.add(row.dataset.vkey);
          }
        }).observe(document.querySelector('[data-testid="transcript"]'), { childList: true, subtree: true, characterData: true });
      });
      const input = page.getByTestId('composer-input');
      await input.fill('stream something');
      await input.press('Enter');
      const seen = await waitFor(
        () => page.evaluate(() => (window.__rows.done ? { rows: [...window.__rows.rows], streaming: window.__rows.streaming } : null)),
        { ms: 20_000, what: 'the end of the reply' },
      );
      expectEqual(seen.rows, [seen.streaming], 'rows that changed while the reply streamed');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('page: compaction with an empty note sends exactly "/compact"', [], async () => {
    const host = await startHost({ prepare: seedChat('Compact chat') });
    try {
      const { page, assertClean, close } = await openChat(openPage, host, 'Compact chat');
      const input = page.getByTestId('composer-input');
      await input.fill('/compact');
      expectEqual((await menuNames(page))[0], '/compact', 'the exact name ranks first');
      await input.press('Enter');
      const dialog = page.getByTestId('compact-dialog');
      await dialog.waitFor();
      const note = dialog.locator('textarea');
      expectEqual(
        await note.inputValue(),
        'Standard compact: keep key decisions, the current task, open files/paths, and open TODOs.',
        'the note starts with the standard preset',
      );
      expectEqual(await input.inputValue(), '', 'the slash token left the composer');
      await note.fill('');
      await shot(page, 'page-compact-dialog');
      await dialog.getByRole('button', { name: 'Compact', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(() => prompts(host).length === 1, { ms: 20_000, what: 'the compaction prompt' });
      expectEqual(prompts(host), ['/compact'], 'the prompt the agent received');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('page: the slash menu ranks names, initials and contained text, and choosing keeps the text', [], async () => {
    const host = await startHost({ prepare: seedChat('Slash chat') });
    try {
      const { page, assertClean, close } = await openChat(openPage, host, 'Slash chat');
      const input = page.getByTestId('composer-input');
      const cases = [
        // initials of "attach-chat" before "compact", which only contains the query
        ['/ac', ['/attach-chat', '/compact']],
        // the name before its longer prefix match, then menu order among prefixes
        ['/goal', ['/goal', '/goal-clear']],
        ['/sta', ['/status', '/live-voice']],
        // three ASCII letters never reach descriptions; four do
        ['/spe', []],
        ['/spen', ['/usage', '/cost']],
      ];
      for (const [typed, expected] of cases) {
        await input.fill(typed);
        await page.getByTestId('slash-menu').waitFor();
        expectEqual(await menuNames(page), expected, `menu for ${typed}`);
      }
      await input.fill('/spe');
      await page.getByTestId('slash-menu').getByText('No matching commands or skills').waitFor();

      await input.fill('keep this text /goa');
      await shot(page, 'page-slash-menu');
      await input.press('Enter');
      expectEqual(await input.inputValue(), 'keep this text ', 'choosing a command removes only its token');
      await page.getByTestId('composer-modes').getByText('Goal task').waitFor();
      // a command with a panel opens its own panel
      await input.fill('/attach-chat');
      await input.press('Enter');
      await page.getByTestId('picker-attach-chat').waitFor();
      await page.keyboard.press('Escape');
      await input.fill('/find');
      await input.press('Enter');
      await page.getByTestId('picker-find').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('page: choosing a skill from the slash menu inserts its reference after the text', ['skills_list'], async () => {
    const skills = [['acme-review', 'Review the diff'], ['deploy', 'Ship the build']];
    const host = await startHost({ prepare: seedChat('Skill chat', { skills }) });
    try {
      const { page, assertClean, close } = await openChat(openPage, host, 'Skill chat');
      const input = page.getByTestId('composer-input');
      await input.fill('please /ac');
      await waitFor(async () => (await menuNames(page)).includes('/acme-review'), { what: 'the project skill in the menu' });
      expectEqual((await menuNames(page)).slice(0, 2), ['/attach-chat', '/compact'], 'commands come before skills');
      await page.getByTestId('slash-menu').getByRole('option', { name: /acme-review/ }).click();
      expectEqual(await input.inputValue(), 'please [[skill:acme-review]] ', 'the reference replaces the token');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('page: the first message of a new chat shows while the agent starts, and stays when the start fails', [], async () => {
    // the agent takes its time to open the chat (a prewarmed process does not open one)
    const slow = await startHost({ scenario: { steps: [{ expect: 'session/new', delay: 4 }] } });
    try {
      const { page, assertClean, close } = await openPage(slow);
      const input = page.getByTestId('composer-input');
      await input.fill('hello slow agent');
      await input.press('Enter');
      await page.getByTestId('transcript').getByText('hello slow agent').waitFor({ timeout: 3000 });
      await page.getByRole('button', { name: 'Sending…' }).waitFor({ timeout: 3000 });
      await shot(page, 'page-first-message-connecting');
      await page.getByTestId('transcript').getByText('This is the vorrel stand-in. You said: hello slow agent').waitFor({ timeout: 20_000 });
      expectEqual(await page.getByTestId('transcript').getByText('hello slow agent', { exact: true }).count(), 1, 'the message shows once');
      await assertClean();
      await close();
    } finally {
      await slow.stop();
    }
    const broken = await startHost({ standin: { vorrel: { commands: [{ words: ['agent'], stderr: 'agent failed to start', exit: 1 }] } } });
    try {
      const { page, close } = await openPage(broken);
      const input = page.getByTestId('composer-input');
      await input.fill('keep me');
      await input.press('Enter');
      await page.getByTestId('error-banner').waitFor({ timeout: 20_000 });
      await page.getByTestId('transcript').getByText('keep me').waitFor();
      await shot(page, 'page-first-message-failed');
      await close();
    } finally {
      await broken.stop();
    }
  });

  await check('page: a message link opens the chat scrolled to that message', [], async () => {
    const host = await startHost({
      prepare: (h) => {
        seedChat('Linked chat')(h);
        const rows = Array.from({ length: 400 }, (_, i) => ({
          id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: i % 7 === 3 ? `Answer ${i}\n\n- one\n- two\n- three` : `Message ${i}`,
          thought: null, createdAt: NOW, isError: false,
        }));
        writeFileSync(join(h.dataRoot, 'sessions', 's-chat', 'messages.json'), JSON.stringify(rows));
      },
    });
    try {
      // the link as a window opens it: a fresh load of the page at that fragment, at a desktop's
      // width and a phone's
      for (const [viewport, name] of [[{ width: 1200, height: 760 }, 'page-message-link'], [{ width: 390, height: 844 }, 'page-message-link-phone']]) {
        const at = `at ${viewport.width}px`;
        const context = await browser.newContext({ viewport, locale: 'en-US' });
        const page = await context.newPage();
        const problems = [];
        page.on('pageerror', (error) => problems.push(error.message));
        await page.goto(`${host.url}#/session/s-chat/m/m150`);
        const target = page.locator('#msg-m150');
        await target.waitFor();
        // the rows around it are mounted by turns and measured in the frames that first show them:
        // on a loaded machine that takes a while, which the check waits for (bounded), not for a
        // fixed time; what it reads of them is what they show once they stand still
        const rows = await settledRows(page, '[data-testid="transcript"]');
        expectEqual([rows.settled, rows.rows > 2], [true, true], `the rows around the link stand still ${at}`);
        expectEqual(await inView(target), true, `the linked message is in view ${at}`);
        expectEqual(await target.evaluate((el) => el.classList.contains('focused')), true, `the linked message is marked ${at}`);
        expectEqual(rows.gaps, [], `rows around the link sit at their measured heights ${at}`);
        await shot(page, name);
        expectEqual(problems, [], `page errors ${at}`);
        await context.close();
      }

      // the same link followed inside a page that has only just loaded
      const early = await openPage(host);
      await early.page.goto(`${new URL(host.url).origin}/#/session/s-chat/m/m150`);
      await early.page.locator('#msg-m150').waitFor();
      await early.assertClean();
      await early.close();
    } finally {
      await host.stop();
    }
  });

  await check('page: a mirror client offers no command outside its table and sends no frame for one', [], async () => {
    const host = await startHost({ prepare: seedChat('Mirror chat') });
    const relay = await startMirrorRelay(host, await openPage(host));
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: 'en-US' });
    try {
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      await page.goto(relay.url);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Mirror chat' }).waitFor();
      expectEqual(await page.evaluate(() => typeof window.__VORREL_INTERNALS__), 'undefined', 'the page runs without the desktop bridge');
      const row = page.locator('[data-session-id="s-chat"]');
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      const before = relay.frames.length;
      await row.getByRole('menuitem', { name: 'Rename' }).waitFor();
      const offered = (await row.getByRole('menuitem').allInnerTexts()).map((x) => x.trim());
      expectEqual(['Pin', 'Fork', 'Archive', 'Delete'].filter((x) => offered.includes(x)), [], 'entries the mirror cannot serve');
      await page.keyboard.press('Escape');
      expectEqual(relay.frames.slice(before), [], 'frames sent for the menu');
      const methods = new Set(relay.frames.map((f) => f.method));
      expectEqual(['projects.list', 'sessions.list'].every((m) => methods.has(m)), true, 'the supported calls went through the mirror');
      await shot(page, 'page-mirror-unsupported');
      expectEqual(problems, [], 'page errors');
    } finally {
      await context.close();
      await relay.close();
      await host.stop();
    }
  });
}

/**
 * A mirror endpoint in front of the real host: serves the host's own page documents under
 * "/t/<token>/" with the mirror globals, and answers each request frame by calling the mapped
 * command through a desktop page of the host. Every frame a client sends is recorded.
 */
async function startMirrorRelay(host, desktop) {
  const token = 'relay-token';
  const frames = [];
  const commandOf = (method) => Object.keys(MIRROR_METHODS).find((c) => MIRROR_METHODS[c] === method);
  const secret = new URL(host.url).searchParams.get('token');
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const prefix = `/t/${token}`;
    const path = url.pathname.startsWith(prefix) ? url.pathname.slice(prefix.length) || '/' : url.pathname;
    if (path.startsWith('/__vorrel/')) {
      res.writeHead(404);
      return res.end();
    }
    const upstream = await fetch(new URL(path === '/' ? '/index.html' : path, host.origin), {
      headers: { Cookie: `vorrel_token=${secret}` },
    });
    const type = upstream.headers.get('content-type') ?? 'application/octet-stream';
    let body = Buffer.from(await upstream.arrayBuffer());
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type.startsWith('text/html')) {
      // the mirror's served document: the token global and a base under the token path
      // (and without the desktop window's initialisation script)
      const inject = `<base href="/t/${token}/"><script src="/t/${token}/__mirror_boot.js"></script>`;
      // (the host writes that script into the document, allowed by its nonce)
      const html = body.toString('utf8').replace(/<script nonce="[0-9a-f]+"[^>]*>[\s\S]*?<\/script>|<script src="\/__vorrel\/init\.js"><\/script>/, '');
      body = Buffer.from(html.replace('<head>', `<head>${inject}`));
    }
    if (path === '/__mirror_boot.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      return res.end(`window.__MIRROR__ = Object.freeze({ token: ${JSON.stringify(token)}, protocol: 1 });`);
    }
    res.writeHead(upstream.status, headers);
    res.end(body);
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url ?? '/', 'http://127.0.0.1').pathname !== `/t/${token}/ws`) return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      ws.send(JSON.stringify({ type: 'event', name: 'mirror://hello', payload: { protocol: 1, readOnly: false } }));
      ws.on('message', async (data) => {
        let frame;
        try {
          frame = JSON.parse(String(data));
        } catch {
          return;
        }
        frames.push(frame);
        if (frame.type !== 'req') return;
        const command = commandOf(frame.method);
        if (!command) return ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: false, error: `unknown method ${frame.method}`, code: 'UNKNOWN_METHOD' }));
        try {
          const result = await desktop.invoke(command, frame.params ?? {});
          ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: true, result: result ?? null }));
        } catch (error) {
          ws.send(JSON.stringify({ type: 'res', id: frame.id, ok: false, error: String(error?.message ?? error), code: 'HOST_ERROR' }));
        }
      });
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/t/${token}/`,
    frames,
    close: async () => {
      for (const client of wss.clients) client.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((done) => server.close(done));
      await desktop.close();
    },
  };
}

// The mirror table (the built page does not expose its modules): command → mirror method, read
// from the page's contract file, which the host's build writes from its own method table.
const MIRROR_METHODS = (() => {
  const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/host/contract.ts'), 'utf8');
  const start = source.indexOf('export const MIRROR_METHODS');
  const table = source.slice(start, source.indexOf('}', start));
  return Object.fromEntries([...table.matchAll(/(\w+): '([\w.]+)'/g)].map((m) => [m[1], m[2]]));
})();
