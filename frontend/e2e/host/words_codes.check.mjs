// The host answers with ids and codes; the page shows them as sentences of its language. Against
// the real host and the agent CLI stand-in, as a new user at 1440×900, in English and in French or
// Russian where an English text would show through.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat } from './seed.mjs';

const VIEW = { width: 1440, height: 900 };

/** Chats whose replies the app cut short, and one to talk to. */
function seedChats(host) {
  const sessions = [chat('s-closed', 'Closed app chat'), chat('s-stall', 'Stalled chat'), chat('s-talk', 'Budget chat')];
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(sessions, null, 2));
  const journals = {
    's-closed': [
      { id: 'u1', role: 'user', content: 'write the report', createdAt: NOW },
      { id: 'm1', role: 'tool', content: 'turn_cancelled|host_exit', createdAt: NOW, marker: 'turn_cancelled' },
    ],
    's-stall': [
      { id: 'u2', role: 'user', content: 'think hard', createdAt: NOW },
      { id: 'm2', role: 'tool', content: 'turn_cancelled|stall', createdAt: NOW, marker: 'turn_cancelled' },
    ],
    's-talk': [],
  };
  for (const [id, rows] of Object.entries(journals)) {
    mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(rows));
  }
}

async function go(page, hash) {
  await page.evaluate((h) => (window.location.hash = h), hash);
}

async function inLocale(page, invoke, locale, ready = 'composer-input') {
  await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale } });
  await page.reload();
  await page.getByTestId(ready).waitFor({ timeout: 30_000 });
  // The page starts in the window's boot language and turns to the stored one once it has read
  // the settings: the document's language changes once the page shows it.
  await page.waitForFunction((lang) => document.documentElement.lang === lang, locale, { timeout: 30_000 });
}

async function openChat(page, title) {
  await page.getByTestId('sidebar').getByRole('button', { name: title }).click();
}

async function send(page, text) {
  const input = page.getByTestId('composer-input');
  await input.fill(text);
  await input.press('Enter');
}

/** Runs `body` on a page of a fresh host holding the seeded chats; the page must end clean. */
async function onSeededPage({ startHost, openPage }, body) {
  const host = await startHost({ prepare: seedChats });
  try {
    const { page, invoke, assertClean, close } = await openPage(host, { viewport: VIEW });
    await body(page, invoke);
    await assertClean();
    await close();
  } finally {
    await host.stop();
  }
}

/** Opens the chat to talk to and waits for one answer in it, so that it has an agent. */
async function talkInBudgetChat(page) {
  await page.getByTestId('composer-input').waitFor();
  await openChat(page, 'Budget chat');
  await send(page, 'hello');
  await page.getByTestId('transcript').getByText('You said: hello').waitFor({ timeout: 30_000 });
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  const harness = { startHost, openPage };
  await check('words: a reply the app cut short says why, in the page’s language', () =>
    onSeededPage(harness, async (page, invoke) => {
      await page.getByTestId('composer-input').waitFor();
      await openChat(page, 'Closed app chat');
      const marker = page.getByTestId('transcript').locator('.turn-marker');
      await marker.first().waitFor({ timeout: 30_000 });
      expectEqual(await marker.innerText(), 'The reply stopped: the app was closed before it was complete.', 'the host-exit marker');
      await openChat(page, 'Stalled chat');
      await marker.filter({ hasText: 'sent nothing' }).waitFor({ timeout: 30_000 });
      await shot(page, 'words-codes-stop-reason');

      await inLocale(page, invoke, 'fr');
      await openChat(page, 'Closed app chat');
      await marker.first().waitFor({ timeout: 30_000 });
      const said = await marker.innerText();
      expectEqual(/host_exit|Turn cancelled/.test(said), false, `the French marker: ${said}`);
      expectEqual(said, 'La réponse s’est arrêtée : l’application a été fermée avant la fin.', 'the French marker');
      await shot(page, 'words-codes-stop-reason-fr');
    }),
  );

  await check('words: the composer names efforts and /model names the model from the catalogue', () =>
    onSeededPage(harness, async (page, invoke) => {
      await talkInBudgetChat(page);
      await send(page, 'vorrel-4.6 /model');
      await page.getByText('Model: Vorrel 4.6', { exact: true }).waitFor({ timeout: 30_000 });
      const efforts = page.getByTestId('effort-select');
      await efforts.waitFor({ timeout: 30_000 });
      expectEqual(await efforts.locator('option').allInnerTexts(), ['Low effort', 'Medium effort', 'High effort', 'Extra high effort'], 'the effort names');
      await shot(page, 'words-codes-efforts');

      await inLocale(page, invoke, 'fr');
      await openChat(page, 'Budget chat');
      await efforts.waitFor({ timeout: 30_000 });
      await waitFor(async () => (await efforts.locator('option').allInnerTexts()).join('|') === 'Effort faible|Effort moyen|Effort élevé|Effort très élevé', {
        what: 'the French effort names',
        ms: 30_000,
      }).catch(async (e) => {
        throw new Error(`${e.message}: ${(await efforts.locator('option').allInnerTexts()).join(', ')}`);
      });
      await efforts.selectOption('high');
      await page.getByText('Effort : Effort élevé', { exact: true }).waitFor({ timeout: 30_000 });
      await shot(page, 'words-codes-efforts-fr');
    }),
  );

  await check('words: the Providers pane speaks French and its route check answers in words', () =>
    onSeededPage(harness, async (page, invoke) => {
      await inLocale(page, invoke, 'fr');
      await go(page, '#/settings/account/providers');
      const add = page.getByTestId('providers-add');
      await add.waitFor({ timeout: 30_000 });
      expectEqual(await add.innerText(), 'Ajouter un fournisseur', 'the add button');
      const pane = await page.locator('body').innerText();
      for (const english of ['Custom providers', 'Import from CC Switch', 'Check how the app reaches a model', 'No custom provider yet.']) {
        expectEqual(pane.includes(english), false, `the pane still says "${english}"`);
      }
      expectEqual(pane.includes('Fournisseurs personnalisés') && pane.includes('Importer depuis CC Switch'), true, 'the French headings');
      await page.getByTestId('providers-ping').click();
      const answer = page.getByTestId('providers-ping-answer');
      await answer.waitFor({ timeout: 30_000 });
      expectEqual((await answer.innerText()).trim(), 'Aucun fournisseur n’est configuré : ajoutez une clé officielle ou un relais, ou importez-en un.', 'the route check');
      await add.click();
      const form = page.getByTestId('provider-form');
      expectEqual(await page.getByTestId('provider-form-save').innerText(), 'Enregistrer', 'the save button');
      expectEqual((await form.innerText()).includes('Extra headers'), false, 'the form is French');
      await shot(page, 'words-codes-providers-fr');
    }),
  );

  await check('words: a failed chat platform test says what is wrong', () =>
    onSeededPage(harness, async (page, invoke) => {
      await page.getByTestId('composer-input').waitFor();
      await go(page, '#/settings/remote_im/im');
      await page.getByTestId('remote-im-section').waitFor({ timeout: 30_000 });
      await page.getByTestId('remote-im-add').click();
      await page.getByTestId('remote-im-kind').selectOption('telegram');
      await page.getByTestId('remote-im-name').fill('family');
      await page.getByTestId('remote-im-secret-token').fill('not-a-token');
      await page.getByTestId('remote-im-allow').fill('12345');
      await page.getByTestId('remote-im-save').click();
      await page.getByTestId('remote-im-test').click();
      const note = page.getByTestId('remote-im-form-note').filter({ hasText: 'Test failed' });
      await note.waitFor({ timeout: 30_000 });
      expectEqual(await note.innerText(), 'Test failed: Token is not in the expected format', 'the failed test');
      await shot(page, 'words-codes-remote-im-failed');

      await inLocale(page, invoke, 'fr');
      await go(page, '#/settings/remote_im/im');
      await page.getByTestId('remote-im-instances').getByRole('button', { name: 'family' }).click();
      await page.getByTestId('remote-im-test').click();
      const french = page.getByTestId('remote-im-form-note');
      await waitFor(async () => (await french.count()) > 0 && (await french.innerText()).includes('Token'), { what: 'the French test note', ms: 30_000 });
      const said = await french.innerText();
      expectEqual(said.includes('invalid_telegram_token_format'), false, `the French note: ${said}`);
      expectEqual(said.endsWith('Token n’a pas le format attendu'), true, `the French note: ${said}`);
    }),
  );

  await check('words: the audit ledger’s tool kinds and the CLI’s own checks read in French, their codes only as hints', async () => {
    const host = await startHost({
      prepare: seedChats,
      scenario: {
        handlers: [
          {
            method: 'session/prompt',
            steps: [
              { toolCall: { toolCallId: 'run-1', title: '', kind: 'execute', status: 'in_progress', rawInput: { command: 'ls' } } },
              { toolCallUpdate: { status: 'completed' } },
              { chunk: 'Fait.' },
            ],
            result: { stopReason: 'end_turn' },
          },
        ],
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: VIEW, locale: 'fr-FR' });
      await inLocale(page, invoke, 'fr');
      await openChat(page, 'Budget chat');
      await send(page, 'liste');
      await page.getByTestId('transcript').getByText('Fait.').waitFor({ timeout: 30_000 });
      await go(page, '#/doctor');
      await page.getByTestId('doctor-tab-ledger').click();
      const rows = page.getByTestId('ledger-row');
      await rows.first().waitFor({ timeout: 20_000 });
      const tools = await rows.evaluateAll((all) => all.map((r) => r.children[2].textContent));
      // the call's kind in words (a line that names no kind says "a tool"), the code a hint over them
      expectEqual([...new Set(tools)].sort(), ['Exécuter une commande', 'Un outil'], 'the tool of each line');
      const hints = await rows.evaluateAll((all) => all.map((r) => r.children[2].getAttribute('title')));
      expectEqual([...new Set(hints)].sort(), ['execute', 'tool'], 'the codes as hints');
      await shot(page, 'words-codes-ledger-fr');
      await page.getByTestId('doctor-tab-checks').click();
      const cli = page.getByTestId('doctor-cli-checks');
      await cli.getByTestId('doctor-cli-check-install').waitFor({ timeout: 30_000 });
      const names = await cli.locator('li > strong').allTextContents();
      expectEqual(names, ['Installation', 'Connexion'], 'the CLI’s checks in French');
      expectEqual(await cli.locator('li > code').count(), 0, 'no codes in small print');
      expectEqual(await cli.locator('li > strong').evaluateAll((all) => all.map((n) => n.title)), ['install', 'auth'], 'their codes as hints');
      await shot(page, 'words-codes-cli-checks-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: the Doctor names chats by title and counts in the page’s plural forms', () =>
    onSeededPage(harness, async (page, invoke) => {
      await talkInBudgetChat(page);
      await go(page, '#/doctor');
      const sessions = page.getByTestId('process-budget-sessions');
      await sessions.waitFor({ timeout: 60_000 });
      const line = await sessions.innerText();
      expectEqual(line, 'Sessions with an agent: Budget chat', 'the chats with an agent');
      await shot(page, 'words-codes-doctor-budget');

      await inLocale(page, invoke, 'ru', 'doctor-view');
      const summary = page.getByTestId('doctor-summary');
      await summary.waitFor({ timeout: 60_000 });
      const text = await summary.innerText();
      const report = await invoke('doctor_report', {});
      const rules = new Intl.PluralRules('ru');
      const forms = {
        warn: { one: 'предупреждение', few: 'предупреждения', many: 'предупреждений', other: 'предупреждения' },
        fail: { one: 'сбой', few: 'сбоя', many: 'сбоев', other: 'сбоя' },
      };
      const { ok, warn, fail } = report.summary;
      const expected = `ОК: ${ok} · ${warn} ${forms.warn[rules.select(warn)]} · ${fail} ${forms.fail[rules.select(fail)]}`;
      expectEqual(text, expected, 'the Russian summary');
      const auth = await page.getByTestId('doctor-check-auth').innerText();
      expectEqual(auth.startsWith('Вход'), true, `the sign-in check: ${auth}`);
      expectEqual(/Authentication|No CLI auth/.test(auth), false, `the sign-in check is Russian: ${auth}`);
      const workspace = await page.getByTestId('doctor-check-workspace').innerText();
      expectEqual(workspace.includes('3 сеанса'), true, `the workspace check counts the chats: ${workspace}`);
      await shot(page, 'words-codes-doctor-ru');
    }),
  );
}
