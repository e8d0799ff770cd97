// Agent text's links and a chat's rename against the real host. Clicking a hostile or odd link
// of a reply opens nothing and calls no host command; a web link goes to the system browser
// through the host. A rename shows in the sidebar from the host's answer:
// the host sends no title event for it.
import { countWhenQuiet } from '../browser.mjs';
import { chat, seeding, when } from './seed.mjs';

const HOSTILE = [
  ['script with https', "[script-https](javascript:alert('https://x'))"],
  ['mixed case', '[mixed-case](JaVaScRiPt:alert(1))'],
  ['entity', '[entity](java&#115;cript:alert(1))'],
  ['encoded colon', '[encoded](javascript%3Aalert(1))'],
  ['tab', '[tabbed](<java\tscript:alert(1)>)'],
  ['data', '[data-link](data:text/html,https://x)'],
  ['vbscript', '[vb-link](vbscript:msgbox)'],
  ['protocol-relative', '[relative](//evil.example/https:)'],
  ['backslash host', '[backslash](<\\\\evil.example\\x>)'],
  ['reference', '[reference][r]'],
  ['mail with https', '[mail-link](mailto:x@example.com?body=https://x)'],
];
const WEB = '[web-link](https://example.com/docs?from=https:)';
const reply = `${HOSTILE.map(([, md]) => md).join(' ')} ${WEB}\n\n[r]: //evil.example/https://x`;
const label = (md) => /^\[([^\]]+)\]/.exec(md)[1];

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('links: a hostile link of agent text opens nothing and calls no host command; a web link opens', async () => {
    const host = await startHost({
      prepare: seeding([chat('s-links', 'Links chat')]),
      scenario: { handlers: [when('links', [{ chunk: reply, messageId: 'm-links' }])] },
    });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Links chat' }).click();
      await page.getByTestId('composer-input').fill('show me links');
      await page.getByTestId('composer-input').press('Enter');
      const message = page.getByTestId('transcript').locator('.markdown').filter({ hasText: 'web-link' });
      await message.getByRole('link', { name: 'web-link' }).waitFor({ timeout: 30_000 });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      // every host command the page calls from here on: the bridge object is frozen, so its
      // socket's frames are read (the page opens a new one on the reload)
      const frames = [];
      page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => frames.push(String(payload))));
      await page.reload();
      await message.getByRole('link', { name: 'web-link' }).waitFor({ timeout: 30_000 });
      await waitFor(() => frames.length > 0, { what: 'the page bridge socket' });
      await page.waitForLoadState('networkidle');
      // counted once the calls the workbench holds until its start has settled are out
      const settled = await countWhenQuiet(() => frames.length);
      const invoked = async () => frames.slice(settled).map((f) => JSON.parse(f)).map((m) => ({ method: m.method, params: m.params }));
      const popups = [];
      page.on('popup', (p) => popups.push(p.url()));
      const start = page.url();
      const anchors = await message.locator('a').evaluateAll((els) => els.map((a) => a.getAttribute('href')));
      expectEqual(anchors, ['mailto:x@example.com?body=https://x', 'https://example.com/docs?from=https:'], 'the links left in the message');
      // a link left as text is clicked where its words are shown
      const clickWords = async (words) => {
        const box = await message.evaluate((root, w) => {
          const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const at = node.textContent.indexOf(w);
            if (at < 0) continue;
            const range = document.createRange();
            range.setStart(node, at);
            range.setEnd(node, at + w.length);
            const r = range.getBoundingClientRect();
            return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
          }
          return null;
        }, words);
        if (!box) throw new Error(`"${words}" is not shown`);
        await page.mouse.click(box.x, box.y);
      };
      for (const [what, md] of HOSTILE) {
        const link = message.getByRole('link', { name: label(md), exact: true });
        if (await link.count()) await link.click();
        else await clickWords(label(md));
        expectEqual(await invoked(), [], `host commands after clicking the ${what} link`);
      }
      expectEqual([popups, page.url()], [[], start], 'nothing opened');
      await shot(page, 'links-hostile');
      // the web link is handed to the host, which opens it
      await message.getByRole('link', { name: 'web-link' }).click();
      const calls = await waitFor(async () => ((await invoked()).length ? invoked() : null), { what: 'the web link at the host' });
      expectEqual(calls, [{ method: 'open_external_url', params: { url: 'https://example.com/docs?from=https:' } }], 'the web link opened');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('rename: a renamed chat shows its new title in the sidebar and keeps it after a reload', async () => {
    const host = await startHost({ prepare: seeding([chat('s-one', 'Alpha'), chat('s-two', 'Beta')]) });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByRole('button', { name: 'Alpha' }).waitFor();
      // the host's title events, to show that none came for the rename
      await page.evaluate(() => {
        window.__titles = [];
        window.__VORREL_INTERNALS__.listen('session://title', (p) => window.__titles.push(p));
      });
      for (const [id, title] of [['s-one', 'Alpha renamed'], ['s-two', 'Beta renamed']]) {
        const row = page.locator(`[data-session-id="${id}"]`);
        await row.hover();
        await row.getByRole('button', { name: 'Session actions' }).click();
        await row.getByRole('menuitem', { name: 'Rename' }).click();
        await page.getByRole('textbox', { name: 'Session title' }).fill(title);
        await page.keyboard.press('Enter');
        await sidebar.getByRole('button', { name: title }).waitFor({ timeout: 10_000 });
      }
      expectEqual(await page.evaluate(() => window.__titles), [], 'title events for the renames');
      const stored = Object.fromEntries((await invoke('sessions_list')).map((s) => [s.id, s.title]).sort());
      expectEqual(stored, { 's-one': 'Alpha renamed', 's-two': 'Beta renamed' }, 'titles at the host');
      await shot(page, 'rename-sidebar');
      await page.reload();
      await sidebar.getByRole('button', { name: 'Beta renamed' }).waitFor({ timeout: 10_000 });
      await sidebar.getByRole('button', { name: 'Alpha renamed' }).waitFor({ timeout: 10_000 });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
