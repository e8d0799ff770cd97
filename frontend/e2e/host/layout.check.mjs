// The page as a new user meets it, against the real host: menus and popovers open inside the
// window next to their control and one at a time, Escape closes what is on top and gives the focus
// back, and at narrow widths the chat keeps a usable column without the page scrolling sideways.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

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

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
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
}
