// The plan card and the chat header while the agent waits for the user, in French: the plan's
// Markdown is shown as such (no "## Plan" in raw text) and its steps once; after the approval the
// chat follows the agent's reply to its end. A question that waits for an answer is told in the
// header as a permission is: "En attente de vous", not "En cours".
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, readySettings, seeding, when } from './seed.mjs';

const PLAN = '## Plan\n\n1. Lire le code\n2. Corriger le cache\n3. Lancer les tests';
const STEPS = ['Lire le code', 'Corriger le cache', 'Lancer les tests'];

const scenario = {
  handlers: [
    when('plan', [
      { chunk: 'Voici mon plan.', messageId: 'm-plan' },
      { exitPlan: { planContent: PLAN }, as: 'plan' },
      { chunks: Array.from({ length: 30 }, (_, i) => `Étape faite numéro ${i}.\n\n`), chunkInterval: 0.03, messageId: 'm-after' },
    ]),
    when('question', [{ askUser: {}, as: 'ask' }, { chunk: 'Réponse reçue.', messageId: 'm-ask' }]),
  ],
};

// a chat long enough to scroll: where its end is matters
const seed = (host) => {
  seeding([chat('s-plan', 'Plan du cache')])(host);
  const earlier = Array.from({ length: 30 }, (_, i) => ({
    id: `old-${i}`, role: i % 2 ? 'assistant' : 'user', content: `Message plus ancien ${i}, assez long pour prendre de la place dans la discussion.`, thought: null, createdAt: NOW, isError: false,
  }));
  mkdirSync(join(host.dataRoot, 'sessions', 's-plan'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-plan', 'messages.json'), JSON.stringify(earlier));
};

const atEnd = (page) =>
  page.getByTestId('transcript').evaluate((el) => {
    const scroller = [el, ...el.querySelectorAll('*')].find((e) => e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible') ?? el;
    return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  });

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('plan card: the plan reads as Markdown with its steps once, and the chat sits at its end after the approval (French)', async () => {
    const host = await startHost({ prepare: seed, scenario, settings: { ...readySettings, locale: 'fr' } });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Plan du cache' }).click();
      await page.getByTestId('composer-input').fill('Fais un plan');
      await page.getByTestId('composer-input').press('Enter');
      const bar = page.getByTestId('plan-bar');
      await bar.getByRole('button', { name: 'Approuver et construire' }).waitFor({ timeout: 30_000 });
      await shot(page, 'plan-card-fr');
      const header = page.getByTestId('chat-header').getByTestId('chat-state');
      await waitFor(async () => (await header.innerText()) === 'En attente de vous' || null, { what: `the header while the plan waits: ${await header.innerText()}` });
      const text = await bar.innerText();
      expectEqual(text.includes('##'), false, `no raw Markdown in the card: ${text}`);
      for (const step of STEPS) expectEqual(text.split(step).length - 1, 1, `"${step}" listed once: ${text}`);

      await bar.getByRole('button', { name: 'Approuver et construire' }).click();
      await page.getByTestId('transcript').getByText('Étape faite numéro 29.').waitFor({ timeout: 30_000 });
      await waitFor(async () => (await atEnd(page)) <= 2 || null, { ms: 5_000, what: `the chat at its end after the approval (${await atEnd(page)} px left)` });
      await shot(page, 'plan-card-after-approval-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('plan card: the header says "En attente de vous" while a question waits for the user (French)', async () => {
    const host = await startHost({ prepare: seed, scenario, settings: { ...readySettings, locale: 'fr' } });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Plan du cache' }).click();
      await page.getByTestId('composer-input').fill('une question');
      await page.getByTestId('composer-input').press('Enter');
      await page.getByTestId('question-form').waitFor({ timeout: 30_000 });
      const state = page.getByTestId('chat-header').getByTestId('chat-state');
      await waitFor(async () => (await state.innerText()) === 'En attente de vous' || null, { what: `the header's state: ${await state.innerText()}` });
      await shot(page, 'plan-card-question-header-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
