// Overlays and focus as a new user meets them, and what a card keeps: a side panel drawn over the
// chat at 800×700 closes with Escape and a click on the dimmed page; the skip link leads from the
// page's start to the message box; the plan review card leaves the composer once answered or once a
// later turn starts; an edit's tool card shows its change and no card opens empty; an edit the
// agent reports as a diff shows no line that only names its file, and the chat's Markdown export
// holds what the edit changed (in French); the paperclip's
// chooser opens in the chat's project folder; the /compact dialog's selects speak words.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkNeeding } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const scenario = {
  handlers: [
    when('plan', [{ exitPlan: { planContent: 'Read the code, then fix the bug.' }, as: 'plan' }, { chunk: 'Plan answered.', messageId: 'm-plan' }]),
    when('later', [{ chunk: 'A later reply.', messageId: 'm-later' }]),
    when('diff', [
      { toolCall: { toolCallId: 'diff-1', title: 'Modifier notes.txt', kind: 'edit', status: 'pending', locations: [{ path: 'notes.txt' }] } },
      {
        toolCallUpdate: {
          toolCallId: 'diff-1',
          status: 'completed',
          content: [{ type: 'diff', path: 'notes.txt', oldText: 'couleur = rouge', newText: 'couleur = bleu\ntaille = 2' }],
        },
      },
      { chunk: 'Modifié.', messageId: 'm-diff' },
    ]),
    when('edit', [
      {
        toolCall: {
          toolCallId: 'edit-1',
          title: 'Edit notes.txt',
          kind: 'edit',
          status: 'pending',
          rawInput: { file_path: 'notes.txt', old_string: 'colour = red', new_string: 'colour = blue' },
        },
      },
      { toolCallUpdate: { toolCallId: 'edit-1', status: 'completed' } },
      { toolCall: { toolCallId: 'think-1', title: 'Think', kind: 'think', status: 'pending' } },
      { toolCallUpdate: { toolCallId: 'think-1', status: 'completed' } },
      { chunk: 'Edited.', messageId: 'm-edit' },
    ]),
  ],
};

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  async function openChat(page, title) {
    await page.getByTestId('sidebar').getByRole('button', { name: title }).click();
    await page.getByTestId('composer-input').waitFor();
  }

  async function send(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
    await page.getByTestId('transcript').getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
  }

  await check('overlays: a side panel drawn over the chat at 800×700 closes with Escape and with a click on the dimmed page', [], async () => {
    const host = await startHost({ prepare: seeding([chat('s-one', 'Panel chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 800, height: 700 } });
      await openChat(page, 'Panel chat');
      const toggle = page.getByTestId('side-toggle');
      const panel = page.getByTestId('side-workbench');
      const scrim = page.getByTestId('panel-scrim');
      const drawnOver = () => panel.evaluate((el) => getComputedStyle(el).position === 'fixed');

      await toggle.click();
      expectEqual(await drawnOver(), true, 'the open panel is drawn over the chat');
      await scrim.waitFor();
      await shot(page, 'overlays-panel-scrim');
      await page.keyboard.press('Escape');
      await waitFor(async () => (await toggle.getAttribute('aria-expanded')) === 'false', { what: 'the panel closed by Escape' });
      expectEqual(await scrim.count(), 0, 'the dimmed page goes with the panel');

      await toggle.click();
      await scrim.waitFor();
      // a click on the dimmed chat, left of the panel
      const box = await panel.boundingBox();
      await page.mouse.click(Math.max(10, box.x - 60), 350);
      await waitFor(async () => (await toggle.getAttribute('aria-expanded')) === 'false', { what: 'the panel closed by a click beside it' });
      expectEqual(await scrim.count(), 0, 'no dimmed page left');

      // at a width where the panel keeps its column, nothing is dimmed and Escape leaves it open
      await page.setViewportSize({ width: 1440, height: 900 });
      await toggle.click();
      await page.getByTestId('composer-input').focus();
      await page.keyboard.press('Escape');
      expectEqual(await toggle.getAttribute('aria-expanded'), 'true', 'a panel in its column stays open');
      expectEqual(await scrim.count(), 0, 'a panel in its column dims nothing');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('overlays: the skip link leads from the top of the page to the message box', [], async () => {
    const host = await startHost({ prepare: seeding([chat('s-one', 'Skip chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host);
      await openChat(page, 'Skip chat');
      // the page as it comes up, the keyboard at its start
      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      await page.keyboard.press('Tab');
      const link = page.getByTestId('skip-to-composer');
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'skip-to-composer', 'the first Tab stop');
      const box = await link.boundingBox();
      if (!box || box.y < 0 || box.y > 100) throw new Error(`the focused skip link is not in view: ${JSON.stringify(box)}`);
      expectEqual(await link.textContent(), 'Skip to the message box', 'its words');
      await shot(page, 'overlays-skip-link');
      await page.keyboard.press('Enter');
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'composer-input', 'the focus after the skip link');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check(
    'overlays: the plan review card leaves the composer once answered, and once a later turn starts',
    ['session_send', 'session_resolve_plan', 'session_stop'],
    async () => {
      const host = await startHost({ prepare: seeding([chat('s-a', 'Answered plan'), chat('s-b', 'Left plan')]), scenario });
      try {
        const { page, assertClean, close } = await openPage(host);
        const bar = page.getByTestId('plan-bar');
        const transcript = page.getByTestId('transcript');

        // answered: gone, for the later turn and after a reload
        await openChat(page, 'Answered plan');
        await send(page, 'make a plan');
        await bar.getByRole('button', { name: 'Approve & build' }).waitFor({ timeout: 30_000 });
        await bar.getByRole('button', { name: 'Approve & build' }).click();
        await transcript.getByText('Plan answered.').waitFor({ timeout: 30_000 });
        await send(page, 'a later turn');
        await transcript.getByText('A later reply.').waitFor({ timeout: 30_000 });
        expectEqual(await bar.count(), 0, 'no plan card after the answer and a later turn');
        await page.reload();
        await openChat(page, 'Answered plan');
        await transcript.getByText('A later reply.').waitFor({ timeout: 30_000 });
        await page.waitForTimeout(500);
        expectEqual(await bar.count(), 0, 'no plan card after a reload');

        // left unanswered: the turn is stopped, and the next turn takes the card away
        await openChat(page, 'Left plan');
        await send(page, 'make a plan');
        await bar.getByRole('button', { name: 'Approve & build' }).waitFor({ timeout: 30_000 });
        await page.getByTestId('stop-button').click();
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        await send(page, 'a later turn');
        await transcript.getByText('A later reply.').waitFor({ timeout: 30_000 });
        expectEqual(await bar.count(), 0, 'no plan card once a later turn started');
        await page.reload();
        await openChat(page, 'Left plan');
        await transcript.getByText('A later reply.').waitFor({ timeout: 30_000 });
        await page.waitForTimeout(500);
        expectEqual(await bar.count(), 0, 'no plan card after a reload');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );

  await check("cards: an edit's tool card shows its change, and no card opens empty", ['session_send'], async () => {
    const host = await startHost({ prepare: seeding([chat('s-edit', 'Edit chat')]), scenario });
    try {
      const { page, assertClean, close } = await openPage(host);
      await openChat(page, 'Edit chat');
      await send(page, 'edit the notes');
      await page.getByTestId('transcript').getByText('Edited.').waitFor({ timeout: 30_000 });
      const cards = page.getByTestId('tool-card');
      const edit = cards.filter({ hasText: 'notes.txt' });
      await edit.locator('summary').click();
      const change = edit.getByTestId('tool-change');
      await change.waitFor();
      expectEqual(await change.locator('.tool-change-removed').textContent(), 'colour = red', 'the text before');
      expectEqual(await change.locator('.tool-change-added').textContent(), 'colour = blue', 'the text after');
      await shot(page, 'cards-edit-change');
      // every card that opens has something in it
      const empty = await cards.evaluateAll((all) =>
        all.filter((c) => c.tagName === 'DETAILS' && [...c.children].every((child) => child.tagName === 'SUMMARY')).map((c) => c.textContent),
      );
      expectEqual(empty, [], 'cards that open empty');
      await page.reload();
      await openChat(page, 'Edit chat');
      await page.getByTestId('transcript').getByText('Edited.').waitFor({ timeout: 30_000 });
      const emptyAfter = await cards.evaluateAll((all) =>
        all.filter((c) => c.tagName === 'DETAILS' && [...c.children].every((child) => child.tagName === 'SUMMARY')).map((c) => c.textContent),
      );
      expectEqual(emptyAfter, [], 'cards that open empty after a reload');
      // the change comes back from the journal too
      const stored = cards.filter({ hasText: 'notes.txt' });
      await stored.locator('summary').click();
      const storedChange = stored.getByTestId('tool-change');
      await storedChange.waitFor();
      expectEqual(await storedChange.locator('.tool-change-removed').textContent(), 'colour = red', 'the text before, after a reload');
      expectEqual(await storedChange.locator('.tool-change-added').textContent(), 'colour = blue', 'the text after, after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("cards: an edit reported as a diff shows its change without a stray file line, and the export holds it (French)", ['session_send'], async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'fr' }, prepare: seeding([chat('s-diff', 'Notes')]), scenario });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await openChat(page, 'Notes');
      await send(page, 'Change the diff');
      const transcript = page.getByTestId('transcript');
      await transcript.getByText('Modifié.').waitFor({ timeout: 30_000 });
      const card = page.getByTestId('tool-card').filter({ hasText: 'Modifier notes.txt' });
      const opened = async (when) => {
        await card.locator('summary').click();
        await card.getByTestId('tool-change').waitFor();
        expectEqual(await card.locator('.tool-change-added').textContent(), 'couleur = bleu\ntaille = 2', `the text after ${when}`);
        const lines = (await card.innerText()).split('\n').filter((l) => /^---\s/.test(l.trim()));
        expectEqual(lines, [], `lines that only name the file ${when}`);
      };
      await opened('as it ran');
      await shot(page, 'cards-diff-fr');
      await page.reload();
      await openChat(page, 'Notes');
      await transcript.getByText('Modifié.').waitFor({ timeout: 30_000 });
      await opened('after a reload');

      await page.locator('[data-session-id="s-diff"]').hover();
      await page.locator('[data-session-id="s-diff"] .session-menu-button').click();
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('session-export').click()]);
      const text = readFileSync(await download.path(), 'utf8');
      expectEqual(text.includes('```diff\n-couleur = rouge\n+couleur = bleu\n+taille = 2\n```'), true, `the edit's change in the export:\n${text}`);
      expectEqual(/^--- /m.test(text), false, `no line that only names the file:\n${text}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("choosers: the paperclip's chooser opens in the chat's project folder", [], async () => {
    const host = await startHost({ prepare: seeding([chat('s-one', 'Attach chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host);
      await openChat(page, 'Attach chat');
      await page.getByTestId('attach-button').click();
      const chooser = page.getByTestId('folder-chooser');
      await chooser.waitFor();
      const folder = `${join(host.base, 'demo')}/`;
      await waitFor(async () => (await page.getByTestId('folder-chooser-path').inputValue()) === folder, { what: 'the project folder' }).catch(
        async () => {
          throw new Error(`the chooser opened at ${await page.getByTestId('folder-chooser-path').inputValue()}, not ${folder}`);
        },
      );
      await page.keyboard.press('Escape');
      await chooser.waitFor({ state: 'detached' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const [locale, modes, details] of [
    ['en', ['Summary', 'Segments', 'Full transcript'], ['Verbose', 'Balanced', 'Minimal', 'None']],
    ['fr', ['Résumé', 'Segments', 'Transcription complète'], ['Détaillé', 'Équilibré', 'Minimal', 'Aucun']],
  ]) {
    await check(`compact: the dialog's selects show words, not ids (${locale})`, [], async () => {
      const host = await startHost({ prepare: seeding([chat('s-one', 'Compact chat')]) });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale } });
        await page.reload();
        await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
        await page.waitForFunction((lang) => document.documentElement.lang === lang, locale, { timeout: 30_000 });
        await openChat(page, 'Compact chat');
        await page.getByTestId('composer-input').fill('/compact');
        await page.getByTestId('composer-input').press('Enter');
        const dialog = page.getByTestId('compact-dialog');
        await dialog.waitFor();
        const shown = await dialog.locator('select').evaluateAll((selects) => selects.map((s) => [...s.options].map((o) => [o.value, o.textContent])));
        expectEqual(
          shown,
          [
            ['summary', 'segments', 'transcript'].map((v, i) => [v, modes[i]]),
            ['verbose', 'balanced', 'minimal', 'none'].map((v, i) => [v, details[i]]),
          ],
          'the options of the two selects',
        );
        await page.keyboard.press('Escape');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
