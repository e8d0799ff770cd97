// Controls a new user meets in the workbench, tried against the real host with the agent CLI
// stand-in as a user would (clicks, keys, the texts shown): plan mode and a chat's own agent
// options reaching the agent, the model picker, a new skill in the slash menu, the slash
// commands that open pickers, the sidebar beside other pages, a draft kept per chat, and chat
// titles.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostBinary } from './harness.mjs';
import { readySettings } from './seed.mjs';

const NOW = '2026-03-01T10:00:00Z';
const WIDE = { width: 1440, height: 900 };
const NARROW = { width: 800, height: 700 };
const standins = fileURLToPath(new URL('../../../tests/standins', import.meta.url));
const ids = ['6f0c1a52-1d3e-4b7a-9a51-000000000001', '6f0c1a52-1d3e-4b7a-9a51-000000000002'];

/** Two chats with one exchange each. */
function seedChats(host) {
  const rows = ['Alpha chat', 'Beta chat'].map((title, i) => ({
    id: ids[i], projectId: null, title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  }));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  rows.forEach((row, i) => {
    mkdirSync(join(host.dataRoot, 'sessions', row.id), { recursive: true });
    const word = i === 0 ? 'lighthouse' : 'harbour';
    const messages = [
      { id: `u-${i}`, role: 'user', content: `Tell me about the ${word}`, createdAt: NOW },
      { id: `a-${i}`, role: 'assistant', content: `The ${word} is old.`, createdAt: NOW },
    ];
    writeFileSync(join(host.dataRoot, 'sessions', row.id, 'messages.json'), JSON.stringify(messages));
  });
}

const received = (host, method) => host.transcript().filter((e) => e.event === 'recv' && e.message?.method === method);
const starts = (host) => host.transcript().filter((e) => e.event === 'start' && e.argv.includes('stdio'));

async function send(page, text) {
  const input = page.getByTestId('composer-input');
  await input.fill(text);
  await input.press('Enter');
}

/** Types a slash command and chooses it from the menu with Enter. */
async function slash(page, name) {
  const input = page.getByTestId('composer-input');
  await input.fill(`/${name}`);
  await page.getByTestId('slash-menu').getByRole('option', { name: new RegExp(`^/${name}\\b`) }).first().waitFor();
  await input.press('Enter');
}

const row = (page, title) => page.locator('.session-row', { hasText: title });

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('new user: /plan toggles its chip, and the next message reaches the agent in plan mode', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await page.getByTestId('composer-input').waitFor();
      await slash(page, 'plan');
      const chip = page.getByTestId('plan-chip');
      await chip.waitFor();
      expectEqual((await chip.innerText()).trim(), 'Plan mode', 'the chip');
      await chip.click();
      await chip.waitFor({ state: 'detached' });
      await slash(page, 'plan');
      await chip.waitFor();
      await slash(page, 'plan');
      await chip.waitFor({ state: 'detached' });
      await slash(page, 'plan');
      await chip.waitFor();
      await shot(page, 'new-user-plan-chip');
      await send(page, 'Write a haiku');
      await waitFor(() => received(host, 'session/prompt')[0], { ms: 30_000, what: 'the prompt' });
      const events = host.transcript();
      const at = events.findIndex((e) => e.event === 'recv' && e.message?.method === 'session/prompt');
      const pid = events[at].pid;
      const spawned = events.find((e) => e.event === 'start' && e.pid === pid);
      const flag = spawned.argv[spawned.argv.indexOf('--permission-mode') + 1];
      const before = events
        .slice(0, at)
        .filter((e) => e.pid === pid && e.event === 'recv' && e.message?.method === 'session/set_mode')
        .map((e) => e.message.params.modeId);
      expectEqual(flag === 'plan' || before.at(-1) === 'plan', true, `plan mode before the prompt (flag ${flag}, modes ${before})`);
      expectEqual(await chip.isVisible(), true, 'the chip stays on for the chat');
      await row(page, 'Write a haiku').waitFor({ timeout: 30_000 });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('new user: extra rules saved for a chat that is not live restart its agent with them', async () => {
    const host = await startHost({ prepare: seedChats });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await page.getByTestId('composer-input').waitFor();
      await row(page, 'Alpha chat').locator('.session-item').click();
      await send(page, 'one');
      await waitFor(() => received(host, 'session/prompt').length === 1, { ms: 30_000, what: 'the first prompt' });
      await row(page, 'Beta chat').locator('.session-item').click();
      await send(page, 'two');
      await waitFor(() => received(host, 'session/prompt').length === 2, { ms: 30_000, what: 'the second prompt' });
      await row(page, 'Alpha chat').hover();
      await row(page, 'Alpha chat').getByRole('button', { name: 'Session actions' }).click();
      await page.getByRole('menuitem', { name: 'Agent options…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Agent options of this chat' });
      await dialog.getByLabel('Extra rules (added to the project’s rules)').fill('Answer in rhymes.');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      await row(page, 'Alpha chat').locator('.session-item').click();
      await send(page, 'three');
      const prompt = await waitFor(() => received(host, 'session/prompt')[2], { ms: 30_000, what: 'the third prompt' });
      const spawned = starts(host).find((e) => e.pid === prompt.pid);
      const rules = spawned.argv[spawned.argv.indexOf('--rules') + 1] ?? '';
      expectEqual(rules.includes('Answer in rhymes.'), true, 'the agent of the third prompt got the rules');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('new user: the model picker lists the agent’s models by name and /model changes only this chat', async () => {
    // A choice is kept for every chat unless the user narrows it to a chat, as here.
    const host = await startHost({ prepare: seedChats, settings: { ...readySettings, composerPrefsScope: 'session' } });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await row(page, 'Alpha chat').locator('.session-item').click();
      await send(page, 'hello');
      await waitFor(() => received(host, 'session/prompt').length === 1, { ms: 30_000, what: 'the prompt' });
      const select = page.getByTestId('model-select');
      await select.click();
      await waitFor(async () => (await select.locator('option').count()) === 2 || null, { what: 'two models' });
      expectEqual(await select.locator('option').allInnerTexts(), ['Vorrel 4.6', 'Vorrel 4.6 Mini'], 'the models by name');
      await page.keyboard.press('Escape');
      // the text before /model names the model
      await page.getByTestId('composer-input').fill('vorrel-4.6-mini /model');
      await page.getByTestId('slash-menu').getByRole('option', { name: /^\/model\b/ }).waitFor();
      await page.getByTestId('composer-input').press('Enter');
      await waitFor(async () => (await select.locator('option:checked').innerText()) === 'Vorrel 4.6 Mini' || null, { what: 'the chat on the mini model' });
      await page.getByTestId('effort-select').waitFor();
      await shot(page, 'new-user-model-picker');
      await row(page, 'Beta chat').locator('.session-item').click();
      await waitFor(async () => (await select.locator('option:checked').innerText()) === 'Vorrel 4.6' || null, { what: 'the other chat keeps its model' });
      await page.getByRole('button', { name: 'New chat' }).first().click();
      await waitFor(async () => (await select.locator('option:checked').innerText()) === 'Vorrel 4.6' || null, { what: 'a new chat keeps the default' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('new user: a skill made on the Skills page is listed there and in the slash menu', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/extensions/skills';
      });
      await page.getByTestId('skills-new-name').fill('greeter');
      await page.getByTestId('skills-new-description').fill('Greets people warmly');
      await page.getByTestId('skills-new-submit').click();
      await page.getByText('Greets people warmly').first().waitFor();
      await waitFor(async () => (await page.getByText('No skills found.').count()) === 0, { ms: 15_000, what: 'the list to show the new skill' });
      await shot(page, 'new-user-skills');
      await page.keyboard.press('Escape');
      await page.evaluate(() => {
        window.location.hash = '';
      });
      await page.getByRole('button', { name: 'New chat' }).first().click();
      await page.getByTestId('composer-input').fill('/gree');
      const entry = page.getByTestId('slash-menu').getByRole('option', { name: /^\/greeter/ });
      await entry.waitFor();
      await entry.click();
      expectEqual(await page.getByTestId('composer-input').inputValue(), '[[skill:greeter]] ', 'the skill reference');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const viewport of [WIDE, NARROW]) {
    const size = `${viewport.width}x${viewport.height}`;
    await check(`new user: /find, /history and /attach-chat each open their own picker (${size})`, async () => {
      const host = await startHost({ prepare: seedChats });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport });
        await row(page, 'Alpha chat').locator('.session-item').click();
        await page.getByText('The lighthouse is old.').waitFor();

        await slash(page, 'find');
        const find = page.getByTestId('picker-find');
        await find.waitFor();
        expectEqual(await page.getByTestId('search-dialog').count(), 0, 'not the all-chats search');
        await find.getByTestId('picker-input').fill('lighthouse');
        await waitFor(async () => (await find.getByTestId('picker-item').count()) === 2 || null, { what: 'two messages found' });
        expectEqual(await find.getByTestId('picker-item').count(), 2, 'only this chat’s messages');
        await shot(page, `new-user-find-${size}`);
        await find.getByTestId('picker-item').last().click();
        await find.waitFor({ state: 'detached' });

        await slash(page, 'history');
        const history = page.getByTestId('picker-history');
        await history.waitFor();
        expectEqual(await history.getByTestId('picker-input').evaluate((el) => el === document.activeElement), true, 'the filter has the focus');
        await history.getByTestId('picker-input').fill('harbour');
        await history.getByTestId('picker-item').first().waitFor();
        await shot(page, `new-user-history-${size}`);
        await history.getByTestId('picker-item').first().click();
        expectEqual(await page.getByTestId('composer-input').inputValue(), 'Tell me about the harbour', 'the recalled prompt');

        await page.getByTestId('composer-input').fill('Compare with /attach-chat');
        await page.getByTestId('slash-menu').getByRole('option', { name: /^\/attach-chat/ }).waitFor();
        await page.getByTestId('composer-input').press('Enter');
        const attach = page.getByTestId('picker-attach-chat');
        await attach.waitFor();
        // the picker reads the chat list when it opens: wait for its rows, not for a fixed time
        await attach.getByTestId('picker-item').first().waitFor();
        expectEqual(await attach.getByTestId('picker-item').allInnerTexts(), ['Beta chat'], 'the other chats');
        await attach.getByTestId('picker-item').click();
        expectEqual(await page.getByTestId('composer-input').inputValue(), `Compare with [[chat:${ids[1]}]] `, 'the chat reference');
        expectEqual(await page.getByText('/attach-chat cannot be used here').count(), 0, 'no refusal');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('new user: the sidebar opens a chat from Automations, Kanban and Doctor, and shows a chat an automation made', async () => {
    const host = await startHost({ prepare: seedChats });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await page.getByTestId('composer-input').waitFor();
      for (const [route, title] of [['#/automations', 'Alpha chat'], ['#/kanban', 'Beta chat'], ['#/doctor', 'Alpha chat']]) {
        await page.evaluate((hash) => {
          window.location.hash = hash;
        }, route);
        // the page hides the chat
        await page.getByTestId('composer-input').waitFor({ state: 'detached' });
        await row(page, title).locator('.session-item').click();
        await page.getByTestId('composer-input').waitFor({ timeout: 5000 });
        await page.getByText(title === 'Alpha chat' ? 'The lighthouse is old.' : 'The harbour is old.').waitFor({ timeout: 5000 });
      }
      const stamp = new Date(Date.now() - 60_000).toISOString();
      writeFileSync(
        join(host.dataRoot, 'automations.json'),
        JSON.stringify([{ id: 'a-1', title: 'Morning digest', prompt: 'Summarise the news', createdAt: stamp, updatedAt: stamp, nextRunAt: stamp }]),
      );
      expectEqual(await fireDue(host), 0, 'the fire relay');
      await row(page, 'Morning digest').first().waitFor({ timeout: 30_000 });
      await shot(page, 'new-user-sidebar-automation');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('new user: a message typed and not sent stays with its chat, also after a reload', async () => {
    const host = await startHost({ prepare: seedChats });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      const input = page.getByTestId('composer-input');
      const open = async (title) => {
        await row(page, title).locator('.session-item').click();
        await page.getByText(title === 'Alpha chat' ? 'The lighthouse is old.' : 'The harbour is old.').waitFor({ timeout: 5000 });
      };
      await input.waitFor();
      await open('Alpha chat');
      await input.fill('draft meant for todo chat');
      await open('Beta chat');
      expectEqual(await input.inputValue(), '', "the other chat's message box");
      await input.fill('a note for beta');
      await open('Alpha chat');
      expectEqual(await input.inputValue(), 'draft meant for todo chat', 'the first chat has its draft back');
      await page.reload();
      await input.waitFor({ timeout: 30_000 });
      await page.getByText('The lighthouse is old.').waitFor({ timeout: 5000 });
      expectEqual(await input.inputValue(), 'draft meant for todo chat', 'the draft after a reload');
      await open('Beta chat');
      expectEqual(await input.inputValue(), 'a note for beta', "the other chat's own draft after a reload");
      expectEqual(received(host, 'session/prompt').length, 0, 'nothing was sent');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('new user: chats are titled from their first messages', async () => {
    const host = await startHost();
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      await page.getByTestId('composer-input').waitFor();
      await send(page, 'Write a haiku about autumn rain');
      await row(page, 'Write a haiku about autumn rain').waitFor({ timeout: 30_000 });
      expectEqual(await page.locator('.session-row', { hasText: 'Stand-in headless reply' }).count(), 0, 'no echo titles');
      await shot(page, 'new-user-titles');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}

/** A second launch that relays "fire what is due" to the running host; answers its exit code. */
function fireDue(host) {
  const env = {
    HOME: host.home,
    PATH: `${standins}:${join(host.base, 'py')}:/usr/local/bin:/usr/bin:/bin`,
    LANG: 'C.UTF-8',
    TMPDIR: process.env.TMPDIR ?? '/tmp',
    VORREL_APP_HOME: host.dataRoot,
    VORREL_SHELL: 'headless',
    VORREL_STANDIN_TRANSCRIPT: host.transcriptPath,
    VORREL_STANDIN_STATE_DIR: join(host.base, 'standin-state'),
  };
  return new Promise((resolve) => {
    const child = spawn(hostBinary, ['--fire-due-schedules'], { env, cwd: host.base, stdio: 'ignore' });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}
