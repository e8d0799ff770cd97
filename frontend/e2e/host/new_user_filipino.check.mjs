// A new user who reads Filipino keeps several chats busy at once, against the real host and an
// agent on the public ACP SDK, at 1440×900 and on a tablet held upright (768×1024, touch): they set
// the page to Filipino in Settings, start a turn in one chat and another in a second while the
// first still streams, switch back and forth, learn of a turn that ended off screen and of a
// permission asked in a chat they are not looking at, queue a message behind a turn (edited, one
// removed), stop one turn while another runs, rename, pin, archive, search and delete chats while
// others run, and reload the page mid-turn. Every chat shows only its own reply, whole and once,
// with its own state, clock and stop button; no screen shows English that Filipino says in its
// own words or a raw code, none is wider than the window or cut short; the keyboard reaches every
// control of the chat list and the composer; on the tablet every control is large enough to touch.
import { smallTargets, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { chat, readySettings, seeding } from './seed.mjs';

const fil = wordsOf('fil');
const say = (key, params = {}) => (fil[key] ?? `<no ${key} in fil>`).replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);
const VIEWPORTS = [
  ['desktop', { width: 1440, height: 900 }, false],
  ['tablet', { width: 768, height: 1024 }, true],
];
// what the agent writes, in its own words, and the fixture's names
const THEIRS = ['Reply:', 'Permission granted', 'Write notes.txt', 'notes.txt', 'demo'];
// the smallest box a finger hits without hitting its neighbour too, in CSS pixels
const TOUCH = 24;
const CHATS = [
  ['s-isa', 'Pag-aayos ng login'],
  ['s-dalawa', 'Mga tala ng paglabas'],
  ['s-tatlo', 'Pagsusuri ng code'],
  ['s-apat', 'Dokumentasyon'],
  ['s-lima', 'Mga pagsubok'],
];
const seed = seeding(CHATS.map(([id, title], i) => chat(id, title, { updatedAt: `2026-03-01T1${i}:00:00Z` })));
/** "NAME n." pieces of `text` out of their order: a number missing or said again ("41→43"). */
const outOfOrder = (text, name) => {
  const numbers = [...text.matchAll(new RegExp(`${name} (\\d+)\\.`, 'g'))].map((m) => Number(m[1]));
  return numbers.flatMap((n, i) => (i > 0 && n !== numbers[i - 1] + 1 ? [`${numbers[i - 1]}→${n}`] : []));
};
/** The pieces "slow:N NAME" streams, in order, and its last words. */
const pieces = (name, n) => [...Array.from({ length: n }, (_, i) => `${name} ${i + 1}.`), `${name} done.`];

export default async function (ctx) {
  const { check, startHost, expectEqual, waitFor, browser } = ctx;
  const walk = newUserWalk(ctx, { language: 'Filipino', lang: 'fil', locale: 'fil-PH', fixtureNames: ['demo', ...CHATS.map(([, t]) => t)], wholeWords: true });
  const { snap } = walk;

  for (const [label, viewport, touch] of VIEWPORTS) {
    await check(`new user fil (${label}): several chats busy at once, each with its own reply, state and stop`, async () => {
      const host = await startHost({ agent: 'sdk', settings: { ...readySettings, locale: 'en' }, prepare: seed, env: { VORREL_PEER_AGENT: 'sdk_busy_agent.mjs' } });
      const context = await browser.newContext({ viewport, locale: 'fil-PH', ...(touch ? { isMobile: true, hasTouch: true } : {}) });
      const problems = [];
      try {
        const page = await context.newPage();
        page.on('pageerror', (error) => problems.push(`${label}: page error ${error.message}`));
        await page.goto(host.url);
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });

        const look = async (where, name) => {
          problems.push(...(await walk.closerLook(page, `${label} ${where}`, THEIRS)));
          if (touch) {
            const small = await page.evaluate(smallTargets, TOUCH);
            if (small.length) problems.push(`${label} ${where}: too small to touch ${JSON.stringify(small)}`);
          }
          if (name) await snap(page, `${label}-${name}`);
        };
        const keys = async (scope, where, tabs) => problems.push(...(await keyboardFaults(page, scope, `${label} ${where}`, tabs ? { tabs } : undefined)));
        const step = walk.stepsOn(page, label, problems);
        const hit = (locator) => (touch ? locator.tap() : locator.click());
        /** The chat list in sight: where it is a drawer, the drawer opened. */
        const sidebar = async () => {
          const toggle = page.getByTestId('drawer-toggle');
          if ((await toggle.isVisible()) && (await toggle.getAttribute('aria-expanded')) !== 'true') await hit(toggle);
          await page.getByTestId('sidebar').waitFor();
        };
        const rowOf = (id) => walk.chatRow(page, id);
        const open = async (id) => {
          await sidebar();
          await hit(rowOf(id).locator('.session-item'));
          await page.locator(`.session-row[data-session-id="${id}"] .session-item[aria-current="true"]`).waitFor();
          await page.getByTestId('composer-input').waitFor();
        };
        const send = async (text) => {
          await hit(page.getByTestId('composer-input'));
          await page.getByTestId('composer-input').fill(text);
          await page.getByTestId('composer-input').press('Enter');
        };
        const shown = () => page.getByTestId('transcript').innerText().catch(() => '');
        const busyRow = (id) => rowOf(id).locator('.dot.busy, .dot.waiting').count();
        /** The chat shown holds each of `whole` once and nothing of `others`' replies. */
        const ownReply = async (where, whole, others) => {
          const text = await shown();
          for (const piece of whole) {
            const times = text.split(piece).length - 1;
            if (times !== 1) problems.push(`${label} ${where}: "${piece}" shown ${times} times`);
          }
          for (const name of others) if (text.includes(`${name} 1.`)) problems.push(`${label} ${where}: the reply of ${name} shown in the wrong chat`);
        };
        const menuItem = async (id, key) => {
          await sidebar();
          const menu = await walk.chatMenu(page, id);
          return menu.getByRole('menuitem', { name: say(key), exact: true });
        };

        await step('language', async () => {
          await page.evaluate(() => (window.location.hash = '#/settings/general/app'));
          await page.getByTestId('language-select').selectOption('fil');
          await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fil' || null, { what: 'the page in Filipino' });
          await page.waitForTimeout(400);
          await look('settings, Filipino chosen', 'language');
          await page.keyboard.press('Escape');
          await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
          await look('chat list', 'chat-list');
          if (!touch) await keys('[data-testid="sidebar"]', 'chat list', 120);
        });

        await step('two turns at once', async () => {
          // the first turn outlasts the steps that look at it running (on a loaded machine they
          // take a while): it ends once the user has moved off it
          await open('s-isa');
          await send('slow:60 ALPHA');
          await page.getByTestId('transcript').getByText('ALPHA 1.', { exact: false }).waitFor({ timeout: 30_000 });
          const stop = page.getByTestId('stop-button');
          await stop.waitFor();
          await page.locator('.chat-header .turn-clock').waitFor();
          await look('first turn running', 'first-running');
          await open('s-dalawa');
          // the chat shown anew shows no turn of its own: no stop button, no clock, no reply of the other
          if (await stop.count()) problems.push(`${label} second chat: a stop button before its own turn`);
          if (await page.locator('.chat-header .turn-clock').count()) problems.push(`${label} second chat: a clock before its own turn`);
          await send('slow:400 BETA');
          await page.getByTestId('transcript').getByText('BETA 2.', { exact: false }).waitFor({ timeout: 30_000 });
          await stop.waitFor();
          await ownReply('second chat', [], ['ALPHA']);
          if (!(await busyRow('s-isa')) || !(await busyRow('s-dalawa'))) problems.push(`${label}: the chat list does not mark both running chats`);
          await look('two turns running', 'two-running');
          if (!touch) await keys('.composer-wrap', 'composer while running', 60);
          // the tasks panel lists both, each opens its own chat
          const toggle = page.getByTestId('tasks-panel-toggle');
          await toggle.getByText(say('tasks.entry.tasksCount', { count: 2 })).waitFor({ timeout: 10_000 });
          await hit(toggle);
          const tasks = page.getByTestId('tasks-panel');
          for (const id of ['s-isa', 's-dalawa']) await tasks.locator(`[data-testid="task-row"][data-session-id="${id}"]`).waitFor();
          await page.waitForTimeout(300);
          await look('tasks panel, two running', 'tasks');
          if (!touch) await keys('[data-testid="tasks-panel"]', 'tasks panel', 40);
          await hit(tasks.locator('[data-testid="task-row"][data-session-id="s-isa"]').getByTestId('task-open'));
          await page.locator('.session-row[data-session-id="s-isa"] .session-item[aria-current="true"]').waitFor();
          if (await tasks.count()) await hit(toggle);
          // back to the first while both run
          await open('s-isa');
          await ownReply('first chat, back', [], ['BETA']);
          if (!(await page.getByTestId('transcript').getByText('ALPHA', { exact: false }).count())) problems.push(`${label} first chat, back: its reply is gone`);
          // off screen again while the first ends
          await open('s-dalawa');
          await waitFor(async () => !(await busyRow('s-isa')) || null, { ms: 30_000, what: 'the first turn over' });
          // the mark comes with the host's word that the turn ended, which may follow the reply's
          // last words by a while on a loaded machine
          const mark = rowOf('s-isa').locator('.dot.unread');
          if (!(await mark.waitFor({ timeout: 10_000 }).then(() => true, () => false))) problems.push(`${label}: a turn that ended off screen leaves no mark on its chat`);
          // the mark is said to a screen reader too, in Filipino
          const rowName = await rowOf('s-isa').locator('.session-item').evaluate((el) => el.textContent + ' ' + [...el.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label')).join(' '));
          if (!rowName.includes(say('sidebar.unread'))) problems.push(`${label}: a screen reader hears nothing of the ended turn on its row (${JSON.stringify(rowName.trim())})`);
          await look('first ended off screen', 'ended-off-screen');
          await open('s-isa');
          await page.getByTestId('transcript').getByText('ALPHA done.', { exact: false }).waitFor({ timeout: 10_000 });
          await page.waitForTimeout(600);
          await ownReply('first chat, ended', pieces('ALPHA', 60), ['BETA']);
          if (await page.getByTestId('stop-button').count()) problems.push(`${label} first chat, ended: a stop button after its turn`);
          if (await rowOf('s-isa').locator('.dot.unread').count()) problems.push(`${label}: the mark of the ended turn stays once the chat is seen`);
        });

        await step('queue behind a turn', async () => {
          await open('s-tatlo');
          await send('slow:16 GAMMA');
          await page.getByTestId('transcript').getByText('GAMMA 1.', { exact: false }).waitFor({ timeout: 30_000 });
          await send('unang pila');
          await send('aalisin ito');
          const panel = page.getByTestId('queue-panel');
          await panel.getByText(say('queue.count', { n: 2 })).waitFor();
          await look('two queued', 'queued');
          if (!touch) await keys('[data-testid="queue-panel"]', 'queue', 40);
          // edited as a user does: the new words typed, then Enter
          await hit(panel.getByRole('button', { name: 'unang pila' }));
          const edit = panel.getByRole('textbox', { name: say('queue.edit') });
          await edit.fill('binagong pila');
          await edit.press('Enter');
          await panel.getByText('binagong pila').waitFor({ timeout: 3_000 }).catch(() => problems.push(`${label} queue: Enter does not save the edited message`));
          if (await edit.count()) await hit(panel.getByRole('button', { name: say('queue.save'), exact: true }));
          // a second edit left with Escape keeps the words before it
          await hit(panel.getByRole('button', { name: 'binagong pila' }));
          await edit.fill('hindi ito');
          await edit.press('Escape');
          await page.waitForTimeout(200);
          if (await edit.count()) {
            problems.push(`${label} queue: Escape does not leave the edit`);
            await edit.fill('binagong pila');
            await hit(panel.getByRole('button', { name: say('queue.save'), exact: true }));
          }
          const second = panel.locator('li').filter({ hasText: 'aalisin ito' });
          await hit(second.getByRole('button', { name: say('queue.remove'), exact: true }));
          await panel.getByText(say('queue.count', { n: 1 })).waitFor();
          await page.getByTestId('transcript').getByText('Reply: binagong pila').waitFor({ timeout: 40_000 });
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
          const text = await shown();
          if (text.includes('aalisin ito') || text.includes('hindi ito')) problems.push(`${label} queue: a removed or abandoned message was sent`);
          await ownReply('queue', pieces('GAMMA', 16), ['ALPHA', 'BETA']);
          await look('queue sent', 'queue-sent');
        });

        await step('permission in a chat off screen', async () => {
          await open('s-apat');
          await send('permission later');
          await open('s-isa');
          const toast = page.getByText(say('toast.permissionIn', { title: 'Dokumentasyon' }));
          await toast.first().waitFor({ timeout: 20_000 });
          await look('permission asked off screen', 'permission-off-screen');
          // the chat list says which chat waits for the user
          const waits = await rowOf('s-apat').evaluate((el) => el.textContent + ' ' + [...el.querySelectorAll('[aria-label], [title]')].map((e) => `${e.getAttribute('aria-label') ?? ''} ${e.getAttribute('title') ?? ''}`).join(' '));
          if (!waits.includes(say('chat.state.awaiting_permission'))) problems.push(`${label}: the chat list does not tell which chat waits for a permission (${JSON.stringify(waits.trim())})`);
          await open('s-apat');
          const bar = page.getByTestId('permission-bar');
          await bar.waitFor({ timeout: 10_000 });
          await look('permission answered after switching', 'permission');
          if (!touch) await keys('[data-testid="permission-bar"]', 'permission', 40);
          await hit(bar.getByRole('button', { name: say('perm.allowOnce'), exact: true }));
          await page.getByTestId('transcript').getByText('Permission granted').waitFor({ timeout: 20_000 });
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
        });

        await step('stop one of two', async () => {
          await open('s-isa');
          await send('slow:100 DELTA');
          await page.getByTestId('transcript').getByText('DELTA 1.', { exact: false }).waitFor({ timeout: 30_000 });
          await hit(page.getByTestId('stop-button'));
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
          await page.waitForTimeout(1200);
          const after = await shown();
          await page.waitForTimeout(900);
          if ((await shown()) !== after) problems.push(`${label} stop: the stopped reply goes on`);
          if (!(await busyRow('s-dalawa'))) problems.push(`${label} stop: the other chat's turn stopped too`);
          await open('s-dalawa');
          await page.getByTestId('stop-button').waitFor();
          const before = (await shown()).length;
          await waitFor(async () => (await shown()).length > before || null, { what: 'the other reply still streaming' });
          await look('one stopped, one running', 'one-stopped');
        });

        await step('chat actions while others run', async () => {
          await open('s-tatlo');
          await send('slow:400 ZETA');
          await page.getByTestId('transcript').getByText('ZETA 1.', { exact: false }).waitFor({ timeout: 30_000 });
          // rename the one that waits, pin one that runs, archive one at rest
          await hit(await menuItem('s-apat', 'sidebar.rename'));
          const input = page.getByRole('textbox', { name: say('sidebar.renameLabel') });
          await input.fill('Mga gabay');
          await input.press('Enter');
          await rowOf('s-apat').getByText('Mga gabay').waitFor();
          await hit(await menuItem('s-tatlo', 'sidebar.pin'));
          await rowOf('s-tatlo').getByRole('img', { name: say('sidebar.pinned') }).waitFor();
          await hit(await menuItem('s-isa', 'sidebar.archive'));
          await rowOf('s-isa').waitFor({ state: 'detached' });
          await look('renamed, pinned, archived', 'actions');
          if (!(await busyRow('s-tatlo'))) problems.push(`${label}: the pinned chat's running turn is no longer shown`);
          // search finds a running chat's reply and opens it
          await sidebar();
          await hit(page.getByTestId('sidebar-search'));
          await page.getByTestId('search-input').fill('Mga tala');
          const hitRow = page.getByTestId('search-hit').first();
          await hitRow.waitFor({ timeout: 10_000 });
          await look('search', 'search');
          await hit(hitRow);
          await page.locator('.session-row[data-session-id="s-dalawa"] .session-item[aria-current="true"]').waitFor();
          await page.getByTestId('stop-button').waitFor();
          // delete the renamed chat, after saying yes
          await hit(await menuItem('s-apat', 'sidebar.delete'));
          const confirm = page.getByTestId('confirm-dialog');
          await confirm.waitFor();
          await look('delete asked', 'delete');
          await hit(confirm.getByRole('button', { name: say('sidebar.delete'), exact: true }));
          await rowOf('s-apat').waitFor({ state: 'detached' });
          if (!(await busyRow('s-dalawa')) || !(await busyRow('s-tatlo'))) problems.push(`${label}: a running chat lost its turn while others were changed`);
        });

        await step('reload mid-turn', async () => {
          // one more chat asks for a permission while another is shown
          await open('s-lima');
          await send('permission later');
          await open('s-dalawa');
          await waitFor(async () => (await rowOf('s-lima').locator('.dot.waiting').count()) || null, { ms: 20_000, what: 'the permission asked off screen' });
          // the page starts again as on a slow machine: parts of the replies go out while it reads
          // the chat it shows and before it listens to the host
          const cpu = await context.newCDPSession(page);
          await cpu.send('Emulation.setCPUThrottlingRate', { rate: 4 });
          await page.reload();
          await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
          await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fil' || null, { what: 'the page in Filipino after the reload' });
          await sidebar();
          await waitFor(async () => ((await busyRow('s-dalawa')) && (await busyRow('s-tatlo'))) || null, { ms: 15_000, what: 'both running chats marked after the reload' });
          // the host tells the states of all its chats to a page that starts, the one waiting too
          if (!(await rowOf('s-lima').locator('.dot.waiting').count())) problems.push(`${label} after the reload: the chat that waits for a permission is not marked`);
          for (const [id, name, other] of [
            ['s-dalawa', 'BETA', 'ZETA'],
            ['s-tatlo', 'ZETA', 'BETA'],
          ]) {
            await open(id);
            await page.getByTestId('stop-button').waitFor({ timeout: 10_000 });
            await page.locator('.chat-header .turn-clock').waitFor({ timeout: 10_000 }).catch(() => problems.push(`${label} after the reload: no clock in the running chat ${id}`));
            const before = await shown();
            await waitFor(async () => (await shown()).length > before.length || null, { ms: 10_000, what: `${id} streaming on after the reload` });
            await ownReply(`${id} after the reload`, [`${name} 1.`], [other]);
            const gaps = outOfOrder(await shown(), name);
            if (gaps.length) problems.push(`${label} ${id} after the reload: pieces missing or repeated at ${JSON.stringify(gaps.slice(0, 5))}`);
          }
          await cpu.send('Emulation.setCPUThrottlingRate', { rate: 1 });
          await look('after the reload', 'reloaded');
          // both stopped, each from its own chat: then each reply is whole, every piece once
          for (const [id, name] of [
            ['s-tatlo', 'ZETA'],
            ['s-dalawa', 'BETA'],
          ]) {
            await open(id);
            await hit(page.getByTestId('stop-button'));
            await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
            await page.waitForTimeout(800);
            const gaps = outOfOrder(await shown(), name);
            if (gaps.length) problems.push(`${label} ${id} stopped after the reload: pieces missing or repeated at ${JSON.stringify(gaps.slice(0, 5))}`);
          }
          // the permission asked before the reload is still there to answer in its chat
          await open('s-lima');
          const bar = page.getByTestId('permission-bar');
          await bar.waitFor({ timeout: 10_000 });
          await hit(bar.getByRole('button', { name: say('perm.allowOnce'), exact: true }));
          await page.getByTestId('transcript').getByText('Permission granted').waitFor({ timeout: 20_000 });
          if (await rowOf('s-lima').locator('.dot.waiting').count()) problems.push(`${label}: the chat answered still marked as waiting`);
        });

        expectEqual(problems, [], `what the Filipino reader met with several chats (${label})`);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
}
