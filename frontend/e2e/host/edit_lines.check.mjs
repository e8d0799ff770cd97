// An edit's card shows the lines the edit changed: a line it kept is shown once, as kept, and a
// long run of kept lines is cut to the lines around each change (in French, live and after a
// reload).
import { checkNeeding } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const kept = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `v${from + i} = ${from + i}`);
const before = [...kept(1, 1), 'b = 2', ...kept(3, 10), 'k = 11', ...kept(12, 12)].join('\n');
const after = [...kept(1, 1), 'b = 20', ...kept(3, 10), 'k = 110', ...kept(12, 12)].join('\n');

const scenario = {
  handlers: [
    when('lines', [
      { toolCall: { toolCallId: 'lines-1', title: 'Modifier valeurs.txt', kind: 'edit', status: 'pending', locations: [{ path: 'valeurs.txt' }] } },
      { toolCallUpdate: { toolCallId: 'lines-1', status: 'completed', content: [{ type: 'diff', path: 'valeurs.txt', oldText: before, newText: after }] } },
      { chunk: 'Valeurs changées.', messageId: 'm-lines' },
    ]),
  ],
};

export default async function ({ check: run, startHost, openPage, expectEqual, shot }) {
  const check = checkNeeding(run);

  await check("cards: an edit's card shows only the lines it changed, with the kept ones around them (French)", ['session_send'], async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'fr' }, prepare: seeding([chat('s-lines', 'Valeurs')]), scenario });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      const transcript = page.getByTestId('transcript');
      await page.getByTestId('sidebar').getByRole('button', { name: 'Valeurs' }).click();
      await page.getByTestId('composer-input').fill('change the lines');
      await page.getByTestId('composer-input').press('Enter');
      await transcript.getByText('Valeurs changées.').waitFor({ timeout: 30_000 });
      const card = page.getByTestId('tool-card').filter({ hasText: 'Modifier valeurs.txt' });
      const texts = (selector) => card.locator(selector).evaluateAll((all) => all.map((e) => e.textContent));
      const shows = async (when) => {
        await card.locator('summary').click();
        await card.getByTestId('tool-change').waitFor();
        expectEqual(await texts('.tool-change-removed'), ['b = 2', 'k = 11'], `the removed lines ${when}`);
        expectEqual(await texts('.tool-change-added'), ['b = 20', 'k = 110'], `the added lines ${when}`);
        expectEqual(await texts('.tool-change-same'), ['v1 = 1', 'v3 = 3\nv4 = 4', 'v9 = 9\nv10 = 10', 'v12 = 12'], `the kept lines ${when}`);
        expectEqual(await texts('.tool-change-cut'), ['4 lignes inchangées'], `the long kept run cut ${when}`);
      };
      await shows('as it ran');
      await shot(page, 'edit-lines-fr');
      await page.reload();
      await page.getByTestId('sidebar').getByRole('button', { name: 'Valeurs' }).click();
      await transcript.getByText('Valeurs changées.').waitFor({ timeout: 30_000 });
      await shows('after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
