// The page in a small laptop window and from the keyboard alone, against the real host: what a
// reply or a permission request shows stays readable and clickable (nothing lies under the panel
// tabs or runs out of its box), the settings sit over everything and keep the focus while open,
// the dialogs give it back to the control that opened them, and the Enter that chooses a folder
// does not press that control again.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chat, seeding, when } from './seed.mjs';

// the 720 px drawer breakpoint lies between the last two
const SIZES = [
  { width: 1024, height: 640 },
  { width: 1280, height: 720 },
  { width: 730, height: 640 },
  { width: 710, height: 640 },
];

const LONG_WORD = 'y'.repeat(160);
const scenario = {
  handlers: [
    when('date', [
      { chunk: 'Checking. ', messageId: 'm-date' },
      {
        permission: { toolCall: { toolCallId: 'p1', title: `Print the date ${LONG_WORD}`, kind: 'execute', rawInput: { command: 'date' } } },
        as: 'p1',
      },
      { chunk: 'Decision: ${answers.p1.result.outcome.optionId}.', messageId: 'm-date' },
    ]),
  ],
};

const QUESTIONS = Array.from({ length: 5 }, (_, i) => ({
  id: `q${i}`,
  question: `Question ${i + 1}: which way should the change go?`,
  options: ['The first way', 'The second way, with more words', 'Neither', 'Both'],
  multiSelect: false,
}));
const PLAN = Array.from({ length: 40 }, (_, i) => `${i + 1}. Step ${i + 1} of the plan`).join('\n');
scenario.handlers.push(
  when('tool', [
    { toolCall: { toolCallId: 't-long', title: `Run ${LONG_WORD}`, kind: 'execute', status: 'in_progress' } },
    { toolCallUpdate: { toolCallId: 't-long', status: 'completed' } },
    { chunk: 'Ran it.', messageId: 'm-tool' },
  ]),
  when('questions', [{ askUser: { questions: QUESTIONS }, as: 'ask' }, { chunk: 'Answered: ${answers.ask.result.outcome}.', messageId: 'm-ask' }]),
  when('plan', [{ exitPlan: { planContent: PLAN }, as: 'plan' }, { chunk: 'Plan: ${answers.plan.result.outcome}.', messageId: 'm-plan' }]),
);

const box = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });

/** Fails unless a click at (x, y) reaches the element (or something inside it). */
async function reachable(locator, x, y, what) {
  const hit = await locator.evaluate(
    (el, [px, py]) => {
      const top = document.elementFromPoint(px, py);
      return el.contains(top) ? null : `${top?.tagName}.${top?.className} ${(top?.textContent ?? '').trim().slice(0, 40)}`;
    },
    [x, y],
  );
  if (hit) throw new Error(`${what}: at (${Math.round(x)}, ${Math.round(y)}) a click reaches ${hit}`);
}

function inside(b, view, what) {
  if (b.left < 0 || b.top < 0 || b.right > view.width || b.bottom > view.height) {
    throw new Error(`${what} is outside the ${view.width}x${view.height} window: ${JSON.stringify(b)}`);
  }
}

const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return 'body';
    return e.getAttribute('data-testid') ?? e.getAttribute('aria-label') ?? e.textContent?.trim() ?? e.tagName;
  });
const focusIn = (page, testId) => page.evaluate((id) => !!document.activeElement?.closest(`[data-testid="${id}"]`), testId);

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  for (const view of SIZES) {
    const size = `${view.width}x${view.height}`;

    await check(`small screen: at ${size} a permission request with a long title keeps its text and buttons inside the bar and clear of the panel tabs`, async () => {
      const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]), scenario });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        const input = page.getByTestId('composer-input');
        await input.waitFor();
        await input.fill('what is the date');
        await input.press('Enter');
        const bar = page.getByTestId('permission-bar');
        await bar.waitFor({ timeout: 20_000 });
        await shot(page, `small-permission-${size}`);

        const b = await box(bar);
        const title = await box(bar.locator('header > strong'));
        if (title.right > b.right + 1) throw new Error(`the request's title runs ${Math.round(title.right - b.right)} px out of its bar`);
        // no panel tab lies over the chat: its right edge is reachable from top to bottom
        const column = page.getByTestId('chat');
        const c = await box(column);
        for (let y = c.top + 4; y < c.bottom - 4; y += 12) await reachable(column, c.right - 3, y, 'the right edge of the chat');
        for (let y = b.top + 4; y < b.bottom - 4; y += 12) await reachable(bar, b.right - 3, y, 'the right edge of the permission bar');
        for (const name of ['Allow once', 'Allow for session', 'Deny']) {
          const button = bar.getByRole('button', { name, exact: true });
          const r = await box(button);
          inside(r, view, name);
          await reachable(button, r.left + r.width / 2, r.top + r.height / 2, name);
        }
        await bar.getByRole('button', { name: 'Allow once', exact: true }).click();
        await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Decision:'), { ms: 20_000, what: 'the answered request' });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check(`small screen: at ${size} many questions or a long plan scroll in their own box and leave the composer and Stop in the window`, async () => {
      const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]), scenario });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        const input = page.getByTestId('composer-input');
        await input.waitFor();
        const clear = async (what) => {
          for (const target of [input, page.getByTestId('stop-button')]) {
            const r = await box(target);
            inside(r, view, `${what}: ${await target.getAttribute('data-testid')}`);
            await reachable(target, r.left + r.width / 2, r.top + r.height / 2, `${what}: ${await target.getAttribute('data-testid')}`);
          }
        };
        await input.fill('five questions');
        await input.press('Enter');
        const form = page.getByTestId('question-form');
        await form.waitFor({ timeout: 20_000 });
        await shot(page, `small-questions-${size}`);
        await clear('with five questions');
        // the form's last button is reached by scrolling the form itself
        const dismiss = form.getByRole('button', { name: 'Dismiss', exact: true });
        await dismiss.scrollIntoViewIfNeeded();
        const d = await box(dismiss);
        inside(d, view, 'Dismiss');
        await dismiss.click();
        await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Answered:'), { ms: 20_000, what: 'the dismissed questions' });

        await input.fill('a long plan');
        await input.press('Enter');
        await page.getByTestId('plan-bar').waitFor({ timeout: 20_000 });
        await shot(page, `small-plan-${size}`);
        await clear('with a long plan');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check(`keyboard: at ${size} Settings open over everything with the focus inside, Tab stays in them, Escape gives it back`, async () => {
      const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        await page.getByTestId('composer-input').waitFor();
        if (view.width < 720) {
          await page.getByTestId('drawer-toggle').focus();
          await page.keyboard.press('Enter');
        }
        const opener = page.getByTestId('sidebar').getByRole('button', { name: 'Settings', exact: true });
        await opener.focus();
        await page.keyboard.press('Enter');
        const overlay = page.getByTestId('settings-overlay');
        await overlay.waitFor();
        await page.locator('.settings-page').first().waitFor();
        await shot(page, `small-settings-${size}`);
        expectEqual(await focusIn(page, 'settings-overlay'), true, `the focus moved into the settings (it is on ${await focused(page)})`);

        // nothing of the page under it lies over the settings: the drawer, its button, the panel tabs
        const o = await box(overlay);
        inside(o, view, 'the settings');
        await reachable(overlay, o.left + 12, o.top + 12, 'the top left corner of the settings');
        await reachable(overlay, o.right - 12, o.top + o.height / 2, 'the right edge of the settings');
        const closeButton = overlay.getByRole('button', { name: 'Close settings' });
        const c = await box(closeButton);
        await reachable(closeButton, c.left + c.width / 2, c.top + c.height / 2, 'the close button');

        // round and round with Tab and Shift+Tab: always inside the settings
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < 60; i++) {
            await page.keyboard.press(key);
            if (!(await focusIn(page, 'settings-overlay'))) throw new Error(`${key} ${i + 1} left the settings for ${await focused(page)}`);
          }
        }
        await page.keyboard.press('Escape');
        await overlay.waitFor({ state: 'detached', timeout: 5_000 });
        expectEqual(await focused(page), 'Settings', 'the focus is back on the Settings button');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  for (const view of [SIZES[0], SIZES[3]]) {
    await check(`small screen: at ${view.width}x${view.height} each step of the tour points at something in the window, its card leaves it uncovered, and Escape gives the focus back`, async () => {
      const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        const input = page.getByTestId('composer-input');
        await input.waitFor();
        await input.focus();
        await page.evaluate(() => window.dispatchEvent(new Event('vorrel-app.tour.open')));
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        const pointed = [];
        for (;;) {
          const step = await tour.getAttribute('data-step');
          const card = await box(tour);
          inside(card, view, `the card of step ${step}`);
          const target = page.locator('.tour-highlight');
          if (await target.count()) {
            const t = await box(target);
            const shown = t.right > 0 && t.left < view.width && t.bottom > 0 && t.top < view.height;
            const covered = t.right > card.left && t.left < card.right && t.bottom > card.top && t.top < card.bottom;
            if (shown && covered) {
              await shot(page, `small-tour-${view.width}-${step}`);
              throw new Error(`step ${step}: the card ${JSON.stringify(card)} covers what it points at ${JSON.stringify(t)}`);
            }
            if (!shown) throw new Error(`step ${step} points at something out of the window: ${JSON.stringify(t)}`);
            if (step === 'sidebar') await shot(page, `small-tour-${view.width}x${view.height}-sidebar`);
            pointed.push(step);
          }
          const next = page.getByTestId('tour-next');
          if (!(await next.count())) break;
          await next.click();
          await waitFor(async () => (await tour.getAttribute('data-step')) !== step, { what: 'the next step' });
        }
        expectEqual(pointed, ['sidebar', 'composer'], 'the steps that point at something');
        await page.keyboard.press('Escape');
        await tour.waitFor({ state: 'detached', timeout: 5_000 });
        expectEqual(await focused(page), 'composer-input', 'the focus is back in the composer');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('small screen: a long project name and chat title cut short in the sidebar can be read in full', async () => {
    const longName = 'a-project-with-a-name-far-longer-than-the-sidebar-is-wide';
    const longTitle = 'A chat about moving the configuration loader to the new settings store and back';
    const host = await startHost({
      prepare: (h) => {
        seeding([chat('s-1', longTitle)])(h);
        const file = join(h.dataRoot, 'projects.json');
        const projects = JSON.parse(readFileSync(file, 'utf8'));
        projects[0].name = longName;
        writeFileSync(file, JSON.stringify(projects));
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: SIZES[0] });
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByText(longTitle).waitFor();
      const cut = (el) => el.evaluate((e) => ({ cut: e.scrollWidth > e.clientWidth, title: e.getAttribute('title') }));
      for (const [what, el, full] of [
        ['the project name', sidebar.locator('.project-label').first(), longName],
        ['the chat title', sidebar.locator('.session-title').first(), longTitle],
      ]) {
        const seen = await cut(el);
        expectEqual(seen, { cut: true, title: full }, `${what} is cut short and names itself in full`);
      }
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('keyboard: below 720 px Tab and Shift+Tab from the composer reach only what is in the window while the drawer is closed', async () => {
    const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
    try {
      const view = SIZES[3];
      const { page, assertClean, close } = await openPage(host, { viewport: view });
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      const where = () =>
        page.evaluate(() => {
          const e = document.activeElement;
          if (!e || e === document.body) return null;
          const r = e.getBoundingClientRect();
          const shown = r.right > 0 && r.left < window.innerWidth && r.bottom > 0 && r.top < window.innerHeight;
          return shown ? null : `${e.getAttribute('data-testid') ?? e.getAttribute('aria-label') ?? e.textContent?.trim()} at ${Math.round(r.left)},${Math.round(r.top)}`;
        });
      for (const key of ['Tab', 'Shift+Tab']) {
        await input.focus();
        for (let i = 0; i < 30; i++) {
          await page.keyboard.press(key);
          const off = await where();
          if (off) throw new Error(`${key} ${i + 1} put the focus outside the window: ${off}`);
        }
      }
      // once open, the drawer is reached
      await page.getByTestId('drawer-toggle').focus();
      await page.keyboard.press('Enter');
      await waitFor(async () => (await box(page.getByTestId('sidebar'))).left >= 0, { what: 'the drawer open' });
      expectEqual(await focusIn(page, 'sidebar'), true, 'the open drawer takes the focus');
      await shot(page, `small-drawer-${view.width}x${view.height}`);
      const newChat = page.getByTestId('sidebar').getByRole('button', { name: 'New chat', exact: true });
      await newChat.focus();
      expectEqual(await focused(page), 'New chat', 'a control of the open drawer takes the focus');
      // it is a dialog: Tab goes round it, Escape closes it and gives the focus back to its button
      for (const key of ['Tab', 'Shift+Tab'])
        for (let i = 0; i < 25; i++) {
          await page.keyboard.press(key);
          if (!(await focusIn(page, 'sidebar'))) throw new Error(`${key} ${i + 1} left the open drawer for ${await focused(page)}`);
        }
      await page.keyboard.press('Escape');
      await waitFor(async () => (await box(page.getByTestId('sidebar'))).right <= 0, { what: 'the drawer closed by Escape' });
      expectEqual(await focused(page), 'drawer-toggle', 'the focus is back on the drawer button');
      // a window widened past the breakpoint shows the sidebar in place, with no drawer left open
      await page.keyboard.press('Enter');
      await waitFor(async () => (await box(page.getByTestId('sidebar'))).left >= 0, { what: 'the drawer open again' });
      await page.setViewportSize({ width: 1024, height: 640 });
      await waitFor(async () => !(await page.locator('.workbench.drawer-open').count()), { what: 'the drawer closed as the window widens' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('keyboard: Enter on the Tasks button and on a project menu button moves the focus into what opens, Escape gives it back', async () => {
    const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1024, height: 640 } });
      await page.getByTestId('composer-input').waitFor();
      const cases = [
        { opener: page.getByTestId('tasks-panel-toggle'), opened: 'tasks-panel', back: 'tasks-panel-toggle' },
        { opener: page.getByTestId('project-menu-button'), opened: 'project-menu', back: 'project-menu-button' },
      ];
      for (const { opener, opened, back } of cases) {
        await opener.focus();
        await page.keyboard.press('Enter');
        await page.getByTestId(opened).waitFor();
        await waitFor(() => focusIn(page, opened), { what: `the focus in ${opened}` }).catch(async (e) => {
          throw new Error(`${e.message}: it is on ${await focused(page)}`);
        });
        await page.keyboard.press('Escape');
        await page.getByTestId(opened).waitFor({ state: 'detached', timeout: 5_000 });
        expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), back, `the focus back after ${opened}`);
      }
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('keyboard: the arrows, Home and End go round the items of the chat and project menus, Escape gives the focus back to their button', async () => {
    const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1024, height: 640 } });
      await page.getByTestId('composer-input').waitFor();
      const sidebar = page.getByTestId('sidebar');
      const menu = page.locator('.popover[role="menu"]');
      const keys = async (what, moves) => {
        for (const [key, to] of moves) {
          await page.keyboard.press(key);
          expectEqual(await focused(page), to, `${what}: ${key} moves the focus`);
        }
      };
      // the chat menu's button shows once Tab reaches it from its row
      await sidebar.getByRole('button', { name: 'first chat' }).focus();
      await page.keyboard.press('Tab');
      expectEqual(await focused(page), 'Session actions', 'Tab from the chat reaches its menu button');
      await page.keyboard.press('Enter');
      await menu.waitFor();
      await waitFor(async () => (await focused(page)) === 'Rename', { what: 'the focus on the first item of the chat menu' }).catch(async (e) => {
        throw new Error(`${e.message}: it is on ${await focused(page)}`);
      });
      await shot(page, 'keyboard-chat-menu');
      await keys('the chat menu', [
        ['ArrowDown', 'Pin'],
        ['ArrowUp', 'Rename'],
        ['ArrowUp', 'Delete'],
        ['ArrowDown', 'Rename'],
        ['End', 'Delete'],
        ['Home', 'Rename'],
      ]);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await focused(page), 'Session actions', 'the focus is back on the chat menu button');

      await page.getByTestId('project-menu-button').focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('project-menu').waitFor();
      await waitFor(async () => (await focused(page)) === 'project-rename', { what: 'the focus on the first item of the project menu' });
      await keys('the project menu', [
        ['ArrowDown', 'project-pin'],
        ['End', 'project-remove'],
        ['ArrowDown', 'project-rename'],
      ]);
      await page.keyboard.press('Escape');
      await page.getByTestId('project-menu').waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await focused(page), 'project-menu-button', 'the focus is back on the project menu button');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('keyboard: Enter in the folder chooser\'s path adds the project once and opens nothing again', async () => {
    const host = await startHost({ prepare: (h) => mkdirSync(join(h.home, 'code', 'todo-app'), { recursive: true }) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1024, height: 640 } });
      await page.getByTestId('composer-input').waitFor();
      const opener = page.getByTestId('sidebar-add-project');
      await opener.focus();
      await page.keyboard.press('Enter');
      const chooser = page.getByTestId('folder-chooser');
      const path = page.getByTestId('folder-chooser-path');
      await chooser.waitFor();
      await waitFor(async () => (await path.inputValue()) === `${host.home}/`, { what: 'the home folder in the path' });
      await path.fill(join(host.home, 'code', 'todo-app'));
      await page.keyboard.press('Enter');
      await chooser.waitFor({ state: 'detached', timeout: 5_000 });
      await page.getByTestId('sidebar').getByText('todo-app').first().waitFor({ timeout: 10_000 });
      const stored = JSON.parse(readFileSync(join(host.dataRoot, 'projects.json'), 'utf8')).filter((p) => p.path === join(host.home, 'code', 'todo-app'));
      expectEqual(stored.length, 1, 'the project stored once');
      expectEqual(await chooser.count(), 0, 'no chooser opened again');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  // The phone's width, as the mirror serves the page to it.
  await check('small screen: at 390x844 a tool card with a long title keeps its title and status inside the card and the window', async () => {
    const view = { width: 390, height: 844 };
    const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]), scenario });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: view });
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      await input.fill('run the tool');
      await input.press('Enter');
      const card = page.getByTestId('chat').getByTestId('tool-card');
      await card.waitFor({ timeout: 20_000 });
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Ran it.'), { ms: 20_000, what: 'the reply after the tool' });
      await shot(page, 'small-tool-card-390x844');
      const c = await box(card);
      inside({ ...c, top: 0, bottom: 0 }, view, 'the tool card');
      for (const part of ['.tool-title', '.tool-status']) {
        const r = await box(card.locator(part));
        if (r.right > c.right + 1 || r.left < c.left - 1) throw new Error(`${part} runs out of its card: ${JSON.stringify(r)} in ${JSON.stringify(c)}`);
      }
      await card.getByText('Done').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('keyboard: the command palette takes the focus, keeps Tab inside and gives the focus back to the composer on Escape', async () => {
    const host = await startHost({ prepare: seeding([chat('s-1', 'first chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1024, height: 640 } });
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      await input.focus();
      await page.keyboard.press('Control+k');
      const palette = page.getByTestId('command-palette');
      await palette.waitFor();
      expectEqual(await focusIn(page, 'command-palette'), true, 'the focus is in the palette');
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        if (!(await focusIn(page, 'command-palette'))) throw new Error(`Tab ${i + 1} left the palette for ${await focused(page)}`);
      }
      await page.keyboard.press('Escape');
      await palette.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await focused(page), 'composer-input', 'the focus is back in the composer');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
