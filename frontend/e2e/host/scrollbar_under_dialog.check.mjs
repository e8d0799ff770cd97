// While a dialog covers the chat, the chat does not scroll (WebKitGTK would draw its scrollbar
// over the dialog): at the scrollbar's place the dialog is what shows, the chat keeps its place
// under it, and scrolls again once the dialog is closed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { settledRows } from './list_rows.mjs';
import { NOW, chat, readySettings } from './seed.mjs';

function seedLongChat(host) {
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([chat('s-long', 'Long chat')]));
  mkdirSync(join(host.dataRoot, 'sessions', 's-long'), { recursive: true });
  const rows = Array.from({ length: 80 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `line ${i} of a chat long enough to scroll`, createdAt: NOW }));
  writeFileSync(join(host.dataRoot, 'sessions', 's-long', 'messages.json'), JSON.stringify(rows));
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('scrollbar under dialog: Settings covers the chat’s scrollbar, and the chat keeps its place', async () => {
    const host = await startHost({ settings: readySettings, prepare: seedLongChat });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1200, height: 800 } });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Long chat' }).click();
      const list = page.locator('.virtual-list');
      await waitFor(async () => (await list.evaluate((l) => l.scrollHeight > l.clientHeight + 200)) || null, { ms: 20_000, what: 'a chat that scrolls' });
      // the Evidence panel narrows the chat, so that its scrollbar lies where the dialog opens
      await page.getByTestId('evidence-toggle').click();
      const spot = await list.evaluate((l) => {
        l.scrollTop = Math.round(l.scrollHeight / 2);
        const r = l.getBoundingClientRect();
        return { x: r.right - 3, y: r.top + r.height / 2 };
      });
      // the rows the scroll comes to are measured in the frames that show them, and the view stays
      // on the row it came to, a pixel or so from where the estimates had it: the chat's place is
      // where it is once they stand still
      const rows = await settledRows(page, '.virtual-list');
      expectEqual([rows.settled, rows.rows > 2, rows.gaps], [true, true, []], 'the rows in view stand still at their measured heights');
      const place = { ...spot, top: rows.top };
      await page.evaluate(() => (window.location.hash = '#/settings/general'));
      await page.getByTestId('settings-overlay').waitFor();
      const covered = await page.evaluate(({ x, y }) => {
        const at = document.elementFromPoint(x, y);
        return { dialog: !!at?.closest('[data-testid="settings-overlay"]'), overflow: getComputedStyle(document.querySelector('.virtual-list')).overflowY };
      }, place);
      expectEqual(covered, { dialog: true, overflow: 'hidden' }, 'the dialog at the scrollbar’s place, the chat not scrolling');
      await shot(page, 'scrollbar-under-dialog');
      await page.keyboard.press('Escape');
      await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
      expectEqual(await list.evaluate((l) => [getComputedStyle(l).overflowY, l.scrollTop]), ['auto', place.top], 'the chat scrolls again, where it was');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
