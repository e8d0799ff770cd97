// A user who reads Italian and works mostly from a phone through the mirror, against the real host
// and an agent on the public ACP SDK: on the desktop they set the page to Italian in Settings and
// start the mirror with write access; then on a phone (390×844), a small phone (320×568) and a
// phone held sideways (844×390) they open its link, find their chats in the drawer, open one, send
// a message and watch the reply stream, meet a tool card and the turn that makes a plan, answer a
// permission prompt, switch chats while a turn runs and stop it; the link drops and comes back and
// the phone shows what was said meanwhile; a second phone on the link once it only lets devices
// watch says why it may not send; and Settings shows the page the phone can change and says where
// the rest is changed. On the phones an agent that dies at its start is said with a way forward,
// and on the small one a restarting host is a reconnect, not an ended link, which a renewed link
// is. No screen shows English that Italian says in its own words, nor a raw code; none is wider
// than the screen or scrolls sideways; no label or button is cut short; every control on a phone
// is big enough to touch and the bar above the chat stays one row; and on the desktop the keyboard
// reaches every control.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DESKTOP, PHONE, cutPlaceholders, keyboardFaults, newUserWalk, smallTargets, wordsOf } from './newuser_walk.mjs';
import { drawerSettled, freePort, gone } from './harness.mjs';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

const it = wordsOf('it');
const say = (key, params = {}) => (it[key] ?? `<no ${key} in it>`).replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);
const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };
const VIEWPORTS = [
  ['phone', PHONE],
  ['small phone', { width: 320, height: 568 }],
  ['landscape', { width: 844, height: 390 }],
];
// what the SDK agent says in its own words, and the fixture's names
const THEIRS = [
  'Hello from the SDK agent', 'Considering the greeting', 'Read README.md', 'README has 3 lines', 'Read the file', 'Plan made',
  'Survey the code', 'Write the change', 'Run the tests', 'Write notes.txt', 'Permission granted', 'Working on it', 'README.md', 'notes.txt',
];
// the smallest box a finger hits without hitting its neighbour too, in CSS pixels
const TOUCH = 24;

const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });
// two chats of the project "demo", each with a question and its answer
const CHATS = [
  { id: 's-login', title: 'Revisione del login', question: 'Come provo il login?', answer: 'Avvia i test del modulo di accesso.' },
  { id: 's-note', title: 'Note di rilascio', question: 'Cosa cambia in questa versione?', answer: 'Il menu delle chat è più chiaro.' },
];
function seed(h) {
  seeding(CHATS.map((c, i) => chat(c.id, c.title, { updatedAt: `2026-03-01T1${i}:00:00Z` })))(h);
  for (const c of CHATS) {
    mkdirSync(join(h.dataRoot, 'sessions', c.id), { recursive: true });
    writeFileSync(join(h.dataRoot, 'sessions', c.id, 'messages.json'), JSON.stringify([message('u1', 'user', c.question), message('a1', 'assistant', c.answer)]));
  }
}

/** Error banners whose words stand in a column narrower than half the banner, squeezed by its buttons. */
const squeezedBanners = () =>
  [...document.querySelectorAll('.error-banner.deck, .stall-banner')]
    .filter((el) => el.getClientRects().length)
    .map((el) => [el, el.querySelector('.deck-text')])
    .filter(([el, text]) => text && text.getBoundingClientRect().width < el.getBoundingClientRect().width / 2)
    .map(([el, text]) => `${el.getAttribute('data-code') ?? el.className}: its words ${Math.round(text.getBoundingClientRect().width)} px of ${Math.round(el.getBoundingClientRect().width)}`);

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor, browser } = ctx;
  const walk = newUserWalk(ctx, { language: 'Italian', lang: 'it', locale: 'it-IT', fixtureNames: ['demo'], wholeWords: true });
  const { snap } = walk;
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);
  const inItalian = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'it' || null, { what: 'the page in Italian' });
    await page.waitForTimeout(500);
  };

  for (const [label, viewport] of VIEWPORTS) {
    const slug = label.replace(/ /g, '-');
    await check(`new user it (${label}): sets Italian on the desktop, then chats, stops, switches and reconnects on the phone through the mirror`, async () => {
      const host = await startHost({ agent: 'sdk', prepare: seed, settings: { ...readySettings }, env: MIRROR_ENV });
      const contexts = [];
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'it-IT' });
        const problems = [];
        /** What is wrong with a screen: the walk's closer look, hints cut short and, on a phone, controls too small to touch. */
        const look = async (p, where, { touch = p !== page } = {}) => {
          const found = await walk.closerLook(p, where, THEIRS);
          const hints = await p.evaluate(cutPlaceholders);
          if (hints.length) found.push(`${where}: hints cut short ${JSON.stringify(hints)}`);
          if (touch) {
            const small = await p.evaluate(smallTargets, TOUCH);
            if (small.length) found.push(`${where}: too small to touch ${JSON.stringify(small)}`);
            // the bar above the chat is one row: on a small screen each row more is a line of the chat less
            const rows = await p.evaluate(() => new Set([...document.querySelectorAll('.tasks-entry > button')].filter((b) => b.getClientRects().length).map((b) => Math.round(b.getBoundingClientRect().top))).size);
            if (rows > 1) found.push(`${where}: the bar above the chat takes ${rows} rows`);
          }
          return found;
        };
        const seen = async (p, where, name) => {
          problems.push(...(await look(p, `${label} ${where}`)));
          if (name) await snap(p, `${slug}-${name}`);
        };
        const keys = async (scope, where, tabs) => problems.push(...(await keyboardFaults(page, scope, `desktop ${where}`, tabs ? { tabs } : undefined)));
        const step = walk.stepsOn(page, slug, problems);

        // the desktop: Settings › General › App, the language chosen
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await go(page, '#/settings/general/app');
        await page.getByTestId('language-select').selectOption('it');
        await inItalian(page);
        expectEqual((await invoke('settings_get')).locale, 'it', 'Italian stored');
        if (label === 'phone') {
          await seen(page, 'desktop app settings', 'desktop-app-settings');
          await keys('[data-testid="settings-overlay"]', 'app settings');
        }

        // the mirror started from its page with write access; the phone's sockets pass through
        // here, so that the link can be cut as a network gap cuts it
        let refuse = 0;
        let socket = null;
        const heard = new Set();
        const opened = await walk.phoneThroughMirror(page, invoke, problems, (p, where) => look(p, `${label} ${where}`), {
          viewport,
          beforeOpen: (p) =>
            p.routeWebSocket(/\/ws$/, (ws) => {
              if (refuse > 0) {
                refuse -= 1;
                ws.close();
                return;
              }
              socket = ws;
              // passed on both ways by hand, so that the events the phone hears are known
              const server = ws.connectToServer();
              ws.onMessage((message) => server.send(message));
              server.onMessage((message) => {
                try {
                  const frame = JSON.parse(String(message));
                  if (frame?.type === 'event' && typeof frame.name === 'string') heard.add(frame.name);
                } catch {
                  // not an event frame
                }
                ws.send(message);
              });
            }),
        });
        contexts.push(opened.context);
        const phone = opened.phone;
        phone.on('pageerror', (error) => problems.push(`${label}: page error ${error.message}`));
        const phoneStep = walk.stepsOn(phone, slug, problems);
        await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        const drawer = phone.getByTestId('drawer-toggle');
        // held sideways a phone is wide enough for the sidebar beside the chat
        const narrow = await drawer.isVisible();
        /** The chat `id` opened from the list (the drawer, where the window is narrow). */
        const openChat = async (id) => {
          if (narrow && (await drawer.getAttribute('aria-expanded')) !== 'true') await drawer.click();
          await walk.chatRow(phone, id).locator('.session-item').click();
          if (narrow) await drawerSettled(phone);
          await phone.getByTestId('composer-input').waitFor();
        };

        await phoneStep('find the chats', async () => {
          await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
          await inItalian(phone);
          await seen(phone, 'first screen', 'first');
          if (narrow) await drawer.click();
          for (const c of CHATS) await walk.chatRow(phone, c.id).waitFor();
          if (narrow) await drawerSettled(phone, 'open');
          await seen(phone, 'chat list', 'chats');
          await walk.chatRow(phone, 's-login').locator('.session-item').click();
          if (narrow) await drawerSettled(phone);
          await phone.getByTestId('chat').getByText(CHATS[0].answer).waitFor({ timeout: 20_000 });
          await seen(phone, 'chat opened', 'chat');
        });

        await phoneStep('chat with the agent', async () => {
          await walk.sdkRoad(phone, problems, {
            where: slug,
            greeting: 'ciao, come va?',
            allow: say('perm.allowOnce'),
            look: (p, where) => look(p, `${label} ${where}`),
            // the kind of tool the agent asks for is said in words, not as the protocol's code
            atPermission: async (bar) => {
              const summary = await bar.locator('.summary').innerText();
              if (/^(read|edit|delete|move|search|execute|think|fetch|switch_mode|other|tool)\b/.test(summary)) problems.push(`${label} permission: the kind of tool said as a code in ${JSON.stringify(summary)}`);
            },
            // another chat opened while this one's turn runs, and back
            whileRunning: async () => {
              await openChat('s-note');
              await phone.getByTestId('chat').getByText(CHATS[1].answer).waitFor();
              await seen(phone, 'other chat while one runs', 'switched');
              if (await phone.getByTestId('stop-button').count()) problems.push(`${label}: the other chat offers to stop a turn it does not run`);
              // the clock in its header is the running turn's, of the other chat
              const clock = phone.getByTestId('chat-header').locator('.turn-clock');
              if (await clock.count()) problems.push(`${label}: the idle chat shows a turn's clock ${JSON.stringify(await clock.innerText())}`);
              await openChat('s-login');
              await phone.getByTestId('chat').getByText('Working on it').last().waitFor();
              await phone.getByTestId('stop-button').waitFor();
              if (!(await clock.count())) problems.push(`${label}: the running chat shown again has no clock`);
            },
          });
          // the tool card and the plan reach the phone as they happen, not only with the turn's end
          for (const name of ['session://tool', 'session://plan']) if (!heard.has(name)) problems.push(`${label}: the phone never heard ${name} while its turn ran`);
        });

        await phoneStep('the link drops and comes back', async () => {
          refuse = Infinity;
          const dropped = socket;
          await dropped.close();
          const banner = phone.getByTestId('host-lost-banner');
          await banner.waitFor({ timeout: 15_000 });
          await phone.waitForTimeout(800);
          await seen(phone, 'link lost', 'link-lost');
          // said on the desktop meanwhile: it reaches the phone by no event
          await page.getByTestId('composer-input').waitFor();
          await page.getByTestId('sidebar').getByRole('button', { name: CHATS[0].title }).click();
          await page.getByTestId('composer-input').fill('scritto mentre il telefono era via');
          await page.getByTestId('composer-input').press('Enter');
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
          refuse = 0;
          await waitFor(() => socket !== dropped || null, { ms: 20_000, what: 'the phone connected again' });
          await banner.waitFor({ state: 'detached', timeout: 15_000 });
          await phone.getByTestId('chat').getByText('scritto mentre il telefono era via').waitFor({ timeout: 15_000 });
          await phone.waitForTimeout(400);
          await seen(phone, 'link back', 'link-back');
        });

        await phoneStep('settings on the phone', async () => {
          await go(phone, '#/settings/general/composer');
          await phone.getByTestId('settings-overlay').waitFor({ timeout: 10_000 });
          await phone.waitForTimeout(800);
          await seen(phone, 'composer settings', 'settings-composer');
          await go(phone, '#/settings/appearance/theme');
          await phone.getByTestId('settings-mirror-elsewhere').waitFor({ timeout: 10_000 });
          await phone.waitForTimeout(400);
          await seen(phone, 'a page changed on the computer', 'settings-elsewhere');
          await phone.keyboard.press('Escape');
          await phone.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        });

        await step('a second phone on a watch-only link', async () => {
          await go(page, '#/settings/remote_im/mirror');
          await page.getByTestId('mirror-write-access').click();
          await waitFor(async () => (await invoke('mirror_status')).readOnly === true || null, { what: 'read-only again' });
          if (label === 'phone') {
            await seen(page, 'desktop mirror settings, watch only', 'desktop-mirror');
            await keys('[data-testid="settings-overlay"]', 'mirror settings');
          }
          await page.keyboard.press('Escape');
          const second = await browser.newContext({ viewport, locale: 'it-IT', isMobile: true, hasTouch: true });
          contexts.push(second);
          const other = await second.newPage();
          other.on('pageerror', (error) => problems.push(`${label} second phone: page error ${error.message}`));
          await other.goto(opened.link);
          await other.getByTestId('composer-input').waitFor({ timeout: 20_000 });
          await inItalian(other);
          const otherDrawer = other.getByTestId('drawer-toggle');
          if (narrow) await otherDrawer.click();
          await walk.chatRow(other, 's-login').locator('.session-item').click();
          if (narrow) await drawerSettled(other);
          const note = other.getByTestId('composer-watch-only');
          await note.waitFor({ timeout: 10_000 });
          const said = (await note.innerText()).replace(/\s+/g, ' ').trim();
          const want = `${say('error.deck.MIRROR_READ_ONLY.problem')} ${say('error.deck.MIRROR_READ_ONLY.cause')}`;
          if (said !== want) problems.push(`${label} second phone: the watch-only note said as ${JSON.stringify(said)}`);
          expectEqual(await other.getByTestId('composer-input').isDisabled(), true, 'the composer of a watch-only link');
          await other.waitForTimeout(400);
          problems.push(...(await look(other, `${label} second phone, watch only`)));
          await snap(other, `${slug}-watch-only`);
        });

        expectEqual(problems, [], `what the Italian reader met (${label})`);
        await assertClean();
        await close();
      } finally {
        for (const c of contexts) await c.close();
        await host.stop();
      }
    });
  }
  // The agent dies at its start when the phone sends: the banner says so in Italian, with a way
  // forward, its words readable beside its buttons on a phone and a small phone.
  for (const [label, viewport] of VIEWPORTS.slice(0, 2)) {
    await check(`new user it (${label}): an agent that dies at its start is said in Italian on the phone, its words readable`, async () => {
      const scenario = { steps: [{ expect: 'initialize', noReply: true }, { stderr: 'fatal: config.toml is broken at line 3' }, { exit: 2 }] };
      const host = await startHost({ prepare: seed, settings: { ...readySettings, locale: 'it' }, scenario, env: MIRROR_ENV });
      let context = null;
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'it-IT' });
        const problems = [];
        const slug = label.replace(/ /g, '-');
        const look = async (p, where) => {
          const found = await walk.closerLook(p, `${label} ${where}`, [...THEIRS, 'fatal: config.toml is broken at line 3']);
          const squeezed = await p.evaluate(squeezedBanners);
          if (squeezed.length) found.push(`${label} ${where}: squeezed ${JSON.stringify(squeezed)}`);
          return found;
        };
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inItalian(page);
        const opened = await walk.phoneThroughMirror(page, invoke, problems, look, { viewport });
        context = opened.context;
        const phone = opened.phone;
        await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inItalian(phone);
        await phone.getByTestId('drawer-toggle').click();
        await walk.chatRow(phone, 's-login').locator('.session-item').click();
        await drawerSettled(phone);
        await phone.getByTestId('composer-input').fill('ciao');
        await phone.getByTestId('composer-input').press('Enter');
        const banner = phone.getByTestId('error-banner');
        await banner.waitFor({ timeout: 30_000 });
        expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the kind of failure');
        await banner.getByText(say('error.deck.AGENT_CRASHED.problem')).waitFor({ state: 'attached' });
        await phone.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 10_000 });
        expectEqual((await banner.getByRole('button').count()) > 0, true, 'the banner offers a way forward');
        await phone.waitForTimeout(500);
        problems.push(...(await look(phone, 'agent died')));
        await snap(phone, `${slug}-agent-died`);
        expectEqual(problems, [], `what the Italian reader met when the agent died (${label})`);
        await assertClean();
        await close();
      } finally {
        await context?.close();
        await host.stop();
      }
    });
  }

  // The host restarts while the small phone follows a chat: the phone says in Italian that it is
  // reconnecting (not that its link ended) and comes back by itself; once the computer makes a new
  // link the old one has ended, and the phone says so and what to do, whole on its small screen.
  await check('new user it (small phone): a restarting host is said in Italian and comes back; a renewed link has ended', async () => {
    const [, viewport] = VIEWPORTS[1];
    const port = await freePort();
    const token = 'italian-mirror-token-0123456789abcdefXYZ';
    const env = { ...MIRROR_ENV, VORREL_MIRROR_HEADLESS: '1', VORREL_MIRROR_PORT: String(port), VORREL_MIRROR_TOKEN: token };
    const first = await startHost({ prepare: seed, settings: { ...readySettings, locale: 'it' }, env });
    let second = null;
    let context = null;
    try {
      const problems = [];
      const seen = async (p, where, name) => {
        problems.push(...(await walk.closerLook(p, `small phone ${where}`, THEIRS)));
        const small = await p.evaluate(smallTargets, TOUCH);
        if (small.length) problems.push(`small phone ${where}: too small to touch ${JSON.stringify(small)}`);
        await snap(p, `small-phone-${name}`);
      };
      await waitFor(() => /headless mirror host ready/.test(first.log()) || null, { ms: 15_000, what: 'the first mirror' });
      context = await browser.newContext({ viewport, locale: 'it-IT', isMobile: true, hasTouch: true });
      const phone = await context.newPage();
      await phone.goto(`http://127.0.0.1:${port}/t/${token}/`);
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inItalian(phone);
      await phone.getByTestId('drawer-toggle').click();
      await walk.chatRow(phone, 's-login').locator('.session-item').click();
      await phone.getByTestId('chat').getByText(CHATS[0].answer).waitFor({ timeout: 20_000 });

      process.kill(first.pid, 'SIGTERM');
      await waitFor(() => gone(first.pid), { ms: 20_000, what: 'the first host to end' });
      const banner = phone.getByTestId('host-lost-banner');
      await banner.getByText(say('host.connectionLost')).waitFor({ timeout: 10_000 });
      // long enough for several refused attempts
      await phone.waitForTimeout(6000);
      expectEqual(await banner.getAttribute('data-reach'), 'silent', 'the phone waits for the host');
      expectEqual(await phone.getByText(say('mirror.linkEnded')).count(), 0, 'no ended link while the host is away');
      await seen(phone, 'host away', 'host-away');

      second = await startHost({ env: { ...env, VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      await banner.waitFor({ state: 'detached', timeout: 20_000 });
      await phone.getByTestId('chat').getByText(CHATS[0].answer).waitFor({ timeout: 10_000 });
      await seen(phone, 'host back', 'host-back');

      const { invoke, close } = await openPage(second, { viewport: DESKTOP, locale: 'it-IT' });
      await invoke('mirror_rotate_token');
      const ended = phone.locator('[data-testid="host-lost-banner"][data-reach="ended"]');
      await ended.getByText(say('mirror.linkEnded')).waitFor({ timeout: 15_000 });
      await ended.getByText(say('mirror.linkEndedHint')).waitFor();
      await phone.waitForTimeout(400);
      await seen(phone, 'link ended', 'link-ended');
      await close();
      expectEqual(problems, [], 'what the Italian reader met while the host restarted');
    } finally {
      await context?.close();
      if (second) await second.stop();
      await first.stop();
    }
  });
}
