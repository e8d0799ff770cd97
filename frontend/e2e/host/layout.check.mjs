// The page as a new user meets it, against the real host: menus and popovers open inside the
// window next to their control and one at a time, Escape closes what is on top and gives the focus
// back, and at narrow widths the chat keeps a usable column without the page scrolling sideways.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../..');
// no tunnel program: the mirror serves its local link, with the page built in this tree
const MIRROR_PATH = `${join(repo, 'tests/standins')}:/usr/bin:/bin`;

const NOW = '2026-03-01T10:00:00Z';

/** Two projects, "demo-proj" with a few chats and "other-proj" with one. */
function seedProjects(host) {
  const projects = ['demo-proj', 'other-proj'].map((name, i) => {
    const path = join(host.base, name);
    mkdirSync(path, { recursive: true });
    return { id: `p-${i}`, name, path, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  });
  const chat = (id, projectId, title) => ({
    id, projectId, title, agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  });
  const chats = [
    ...Array.from({ length: 6 }, (_, i) => chat(`s-demo-${i}`, 'p-0', `Demo chat ${i + 1}`)),
    chat('s-other', 'p-1', 'Other chat'),
  ];
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify(projects));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(chats));
  for (const c of chats) {
    mkdirSync(join(host.dataRoot, 'sessions', c.id), { recursive: true });
    writeFileSync(
      join(host.dataRoot, 'sessions', c.id, 'messages.json'),
      JSON.stringify([{ id: 'u1', role: 'user', content: `question of ${c.title}`, thought: null, createdAt: NOW, isError: false }]),
    );
  }
}

const box = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
});

function inside(b, view, what) {
  if (b.left < 0 || b.top < 0 || b.right > view.width || b.bottom > view.height) {
    throw new Error(`${what} is outside the ${view.width}x${view.height} window: ${JSON.stringify(b)}`);
  }
}

function near(b, anchor, what) {
  // the menu touches its button's box (a few pixels of gap at most) on one side
  const dx = Math.max(anchor.left - b.right, b.left - anchor.right, 0);
  const dy = Math.max(anchor.top - b.bottom, b.top - anchor.bottom, 0);
  if (dx > 12 || dy > 12) throw new Error(`${what} is far from its button: ${JSON.stringify({ menu: b, button: anchor })}`);
}

const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName ?? null);

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  for (const view of [{ width: 1440, height: 900 }, { width: 800, height: 700 }]) {
    await check(`layout: the project menu opens next to its button inside a ${view.width}x${view.height} window, one menu at a time`, async () => {
      const host = await startHost({ prepare: seedProjects });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        const demo = page.getByRole('button', { name: 'Project menu of demo-proj' });
        const other = page.getByRole('button', { name: 'Project menu of other-proj' });
        await demo.waitFor();
        await demo.click();
        const menus = page.getByRole('menu');
        await menus.first().waitFor();
        const menu = await box(menus.first());
        inside(menu, view, 'the project menu');
        near(menu, await box(demo), 'the project menu');
        await shot(page, `layout-project-menu-${view.width}`);

        // the second menu's button, reached from the keyboard (the open menu may lie over it)
        await other.focus();
        await page.keyboard.press('Enter');
        await waitFor(async () => (await menus.count()) === 1 && (await other.getAttribute('aria-expanded')) === 'true', { what: 'one menu open' });
        expectEqual(await demo.getAttribute('aria-expanded'), 'false', 'the first menu closed when the second opened');
        inside(await box(menus.first()), view, 'the second project menu');
        near(await box(menus.first()), await box(other), 'the second project menu');

        // a chat's menu closes the project menu too
        await page.locator('.session-row', { hasText: 'Demo chat 6' }).locator('.session-item').focus();
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await waitFor(async () => (await menus.count()) === 1 && (await other.getAttribute('aria-expanded')) === 'false', { what: 'only the chat menu open' });
        inside(await box(menus.first()), view, 'the chat menu');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('layout: Escape closes the compact dialog, the Tasks popover and the project menu, and focus returns to their control', async () => {
    const host = await startHost({ prepare: seedProjects });
    try {
      const view = { width: 1440, height: 900 };
      const { page, assertClean, close } = await openPage(host, { viewport: view });
      await page.getByText('Demo chat 1').click();
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      await page.getByTestId('chat').getByText('question of Demo chat 1').waitFor();

      // the compaction dialog from the slash command
      await input.fill('/compact');
      await input.press('Enter');
      const dialog = page.getByTestId('compact-dialog');
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'composer-input', 'focus back in the composer');
      // nothing is left over the page: a click reaches the sidebar
      await page.getByText('Demo chat 2').click();
      await page.getByTestId('chat').getByText('question of Demo chat 2').waitFor();

      // the Tasks popover, next to its button
      const tasks = page.getByTestId('tasks-panel-toggle');
      await tasks.click();
      const panel = page.getByTestId('tasks-panel');
      await panel.waitFor();
      inside(await box(panel), view, 'the Tasks popover');
      near(await box(panel), await box(tasks), 'the Tasks popover');
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'tasks-panel-toggle', 'focus back on Tasks');

      // the project menu, opened from the keyboard
      const demo = page.getByRole('button', { name: 'Project menu of demo-proj' });
      await demo.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menu').waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await focusedLabel(page), 'Project menu of demo-proj', 'focus back on the project menu button');

      // a dialog opened from a menu: Escape closes it and the focus goes back to the menu's button
      await demo.click();
      await page.getByTestId('project-remove').click();
      const confirm = page.getByTestId('confirm-dialog');
      await confirm.waitFor();
      await page.keyboard.press('Escape');
      await confirm.waitFor({ state: 'detached', timeout: 5_000 });
      expectEqual(await focusedLabel(page), 'Project menu of demo-proj', 'focus back after the confirmation');
      expectEqual(await page.getByText('demo-proj').count() > 0, true, 'the project was kept');
      await shot(page, 'layout-escape-closed');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const view of [{ width: 800, height: 700 }, { width: 1024, height: 768 }]) {
    await check(`layout: at ${view.width}x${view.height} the chat keeps its column with Git and Files open, and the page never scrolls sideways`, async () => {
      const host = await startHost({ prepare: seedProjects });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport: view });
        await page.getByText('Demo chat 1').click();
        await page.getByTestId('chat').getByText('question of Demo chat 1').waitFor();
        const open = async (panel, toggle) => {
          if (!(await page.getByTestId(panel).evaluate((el) => el.classList.contains('open')))) await page.getByTestId(toggle).click();
          await waitFor(async () => page.getByTestId(panel).evaluate((el) => el.classList.contains('open')), { what: `${panel} open` });
        };
        const measure = async (what) => {
          const chat = await box(page.getByTestId('chat'));
          const composer = await box(page.getByTestId('composer-input'));
          const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
          if (chat.width < 360) throw new Error(`${what}: the chat column is ${chat.width} px wide`);
          if (composer.width < 200) throw new Error(`${what}: the composer is ${composer.width} px wide`);
          expectEqual(pageWidth <= view.width, true, `${what}: the page is ${pageWidth} px wide in a ${view.width} px window`);
          // Send and the task buttons stay clear of the sidebar
          const sidebar = await box(page.getByTestId('sidebar'));
          for (const id of ['tasks-panel-toggle', 'tasks-kanban', 'ops-entry']) {
            const b = await box(page.getByTestId(id));
            if (b.left < sidebar.right - 1) throw new Error(`${what}: ${id} overlaps the sidebar (${b.left} < ${sidebar.right})`);
          }
        };
        await open('git-panel', 'git-toggle');
        await measure('Git open');
        await open('side-workbench', 'side-toggle');
        await measure('Git and Files open');
        await shot(page, `layout-panels-${view.width}`);
        // the overlaid panel still closes from its own toggle
        await page.getByTestId('side-toggle').click();
        await waitFor(async () => !(await page.getByTestId('side-workbench').evaluate((el) => el.classList.contains('open'))), { what: 'Files closed' });
        await measure('Files closed again');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('layout: the mirror on a 420x800 phone gives the chat the width, the sidebar as a drawer, and no panels it cannot serve', async () => {
    const host = await startHost({ prepare: seedProjects, env: { PATH: MIRROR_PATH } });
    let phoneContext = null;
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/mirror';
      });
      await page.getByTestId('mirror-start').click();
      await waitFor(async () => /^http:\/\/127\.0\.0\.1:\d+\/t\//.test((await page.getByTestId('mirror-link').textContent().catch(() => '')) ?? ''), {
        ms: 15_000,
        what: 'the mirror link',
      });
      const link = await page.getByTestId('mirror-link').textContent();
      const view = { width: 420, height: 800 };
      phoneContext = await browser.newContext({ viewport: view, hasTouch: true, isMobile: true });
      const phone = await phoneContext.newPage();
      const problems = [];
      phone.on('pageerror', (e) => problems.push(e.message));
      await phone.goto(link);
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });

      // the sidebar waits in a drawer; its button opens it and a chosen chat closes it
      const sidebar = phone.getByTestId('sidebar');
      const hidden = async () => (await box(sidebar)).right <= 0;
      await waitFor(hidden, { what: 'the sidebar out of the way' }).catch(async (e) => {
        await shot(phone, 'layout-mirror-first');
        throw new Error(`${e.message}: sidebar at ${JSON.stringify(await box(sidebar))}`);
      });
      const toggle = phone.getByRole('button', { name: 'Show the sidebar' });
      const t = await box(toggle);
      if (t.width < 44 || t.height < 44) throw new Error(`the drawer button is ${t.width}x${t.height}`);
      await toggle.tap();
      await waitFor(async () => (await box(sidebar)).left >= 0 && (await box(sidebar)).width > 200, { what: 'the drawer open' });
      const row = phone.locator('.session-row', { hasText: 'Demo chat 1' }).locator('.session-item');
      if ((await box(row)).height < 44) throw new Error(`a chat row is ${(await box(row)).height} px high`);
      await shot(phone, 'layout-mirror-drawer');
      await row.tap();
      await phone.getByTestId('chat').getByText('question of Demo chat 1').waitFor({ timeout: 20_000 });
      await waitFor(hidden, { what: 'the drawer closed after choosing a chat' });

      const chat = await box(phone.getByTestId('chat'));
      if (chat.width < view.width - 60) throw new Error(`the chat column is ${chat.width} px of ${view.width}`);
      const composer = await box(phone.getByTestId('composer-input'));
      if (composer.width < view.width - 80) throw new Error(`the composer is ${composer.width} px wide`);
      expectEqual((await phone.evaluate(() => document.documentElement.scrollWidth)) <= view.width, true, 'no sideways scrolling');
      const send = await box(phone.getByRole('button', { name: 'Send' }));
      if (send.height < 40) throw new Error(`Send is ${send.height} px high`);
      // what the mirror cannot serve is not offered
      expectEqual(await phone.getByTestId('git-panel').count(), 0, 'no Git panel');
      expectEqual(await phone.getByTestId('side-workbench').count(), 0, 'no Files panel');
      expectEqual((await phone.locator('body').innerText()).includes('UNSUPPORTED'), false, 'no UNSUPPORTED text');
      await shot(phone, 'layout-mirror-chat');
      expectEqual(problems, [], 'phone page errors');
      await page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/mirror';
      });
      await page.getByTestId('mirror-stop').click();
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  await check('layout: the Doctor, Automations, the side browser, the terminal bar and Agent options share the page form style', async () => {
    const host = await startHost({ prepare: seedProjects });
    try {
      const view = { width: 1440, height: 900 };
      const { page, assertClean, close } = await openPage(host, { viewport: view });
      const look = (locator) => locator.evaluate((el) => {
        const s = getComputedStyle(el);
        return { radius: parseFloat(s.borderTopLeftRadius), background: s.backgroundColor, list: s.listStyleType };
      });
      const styled = async (locator, what) => {
        const l = await look(locator);
        if (l.radius < 6) throw new Error(`${what} is a native control: ${JSON.stringify(l)}`);
      };
      await page.getByText('Demo chat 1').click();
      await page.getByTestId('chat').getByText('question of Demo chat 1').waitFor();

      // the terminal bar
      await styled(page.getByTestId('terminal-new'), 'New terminal');
      await styled(page.getByTestId('bottom-terminal').locator('input').first(), 'the ssh alias field');
      // the side browser
      await page.getByTestId('side-browser-toggle').click();
      const browserPanel = page.getByTestId('side-browser');
      await styled(browserPanel.locator('form input').first(), 'the address field');
      await styled(browserPanel.getByRole('button', { name: 'Go' }), 'Go');
      await page.getByTestId('side-browser-toggle').click();

      // Agent options: each switch sits before its words on one line
      await page.locator('.session-row', { hasText: 'Demo chat 1' }).locator('.session-item').focus();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await page.getByTestId('session-options').click();
      const dialog = page.getByTestId('session-options-dialog');
      await dialog.waitFor();
      for (const id of ['session-option-noAskUser', 'session-option-forkAgentSession']) {
        const box1 = await box(dialog.getByTestId(id));
        const row = await box(dialog.getByTestId(id).locator('xpath=..'));
        if (row.height > 40) throw new Error(`${id}: its row is ${row.height} px high (the switch on a line of its own)`);
        if (box1.left - row.left > 4) throw new Error(`${id}: the switch stands ${box1.left - row.left} px into its row`);
      }
      await shot(page, 'layout-agent-options');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      // the Doctor page: beside the sidebar, checks as rows, a summary for each list
      await page.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      const doctor = page.getByTestId('doctor-view');
      await doctor.waitFor();
      await page.getByTestId('doctor-summary').waitFor({ timeout: 30_000 });
      const sidebar = await box(page.getByTestId('sidebar'));
      const heading = await box(doctor.locator('h2'));
      if (heading.left - sidebar.right < 12) throw new Error(`the Doctor page is flush against the sidebar (${heading.left - sidebar.right} px)`);
      expectEqual((await look(doctor.locator('.doctor-list').first())).list, 'none', 'checks are rows, not bullets');
      await styled(page.getByTestId('doctor-rerun'), 'Run again');
      if ((await page.getByTestId('doctor-cli-checks').locator('li').count()) > 0) await page.getByTestId('doctor-cli-summary').waitFor();
      await shot(page, 'layout-doctor');

      // Automations
      await page.evaluate(() => {
        window.location.hash = '#/automations';
      });
      await page.getByTestId('automations-pane').waitFor();
      await page.getByTestId('automation-new').click();
      const form = page.locator('.automation-form');
      await form.waitFor();
      await styled(form.locator('input:not([type=checkbox]):not([type=radio])').first(), 'an automation field');
      const plain = form.locator('button:not([class])');
      if (await plain.count()) await styled(plain.first(), 'an automation button');
      await shot(page, 'layout-automations');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
