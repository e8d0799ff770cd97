// A live turn's tool calls and gates against the real host and the agent stand-in, driven through
// the page: a tool card runs and completes, the permission bar's three decisions, a question's
// answer and a plan's approval reach the agent, and Stop ends a streaming turn. A chat the user
// left keeps its agent's permission request and question until the user comes back to answer.
// A question shows its header and what each option means; an approved plan stays in the chat
// with the plan, above what the agent wrote after it (at phone width, in French).
import { checkNeeding, drawerSettled } from './harness.mjs';
import { chat, readySettings, seeding, when } from './seed.mjs';

const seed = seeding([chat('s-gates', 'Gates chat')]);

const permission = (id, title, command) => ({
  permission: { toolCall: { toolCallId: id, title, kind: 'execute', rawInput: { command } } },
  as: id,
});

const scenario = {
  handlers: [
    when('tool', [
      { toolCall: { toolCallId: 'ls-1', title: 'List files', kind: 'execute', status: 'pending', rawInput: { command: 'ls' } } },
      { sleep: 0.4 },
      { toolCallUpdate: { status: 'in_progress' } },
      { sleep: 0.4 },
      { toolCallUpdate: { status: 'completed', content: [{ type: 'content', content: { type: 'text', text: 'a.txt' } }] } },
      { chunk: 'Listed the files.', messageId: 'm-tool' },
    ]),
    when('permissions', [
      permission('p1', 'Print the date', 'date'),
      permission('p2', 'Show the disk use', 'du -sh .'),
      permission('p3', 'Remove the build', 'rm -rf build'),
      {
        chunk: 'Decisions: ${answers.p1.result.outcome.optionId} ${answers.p2.result.outcome.optionId} ${answers.p3.result.outcome.optionId}',
        messageId: 'm-perm',
      },
    ]),
    when('question', [{ askUser: {}, as: 'ask' }, { chunk: 'Question answered: ${answers.ask.result.outcome}.', messageId: 'm-ask' }]),
    when('plan', [{ exitPlan: {}, as: 'plan' }, { chunk: 'Plan outcome: ${answers.plan.result.outcome}.', messageId: 'm-plan' }]),
    when('long', [{ chunks: Array.from({ length: 60 }, (_, i) => `part ${i} `), chunkInterval: 0.25 }]),
  ],
};

// A turn that streams a little, waits (the user leaves the chat meanwhile), then asks; and a long
// reply that keeps another chat busy meanwhile, so the host runs the first one in the background.
const backgroundScenario = {
  handlers: [
    when('notes', [{ chunks: Array.from({ length: 240 }, (_, i) => `note ${i} `), chunkInterval: 0.25, messageId: 'm-notes' }]),
    when('deploy', [
      { chunk: 'Checking the deploy first. ', messageId: 'm-bg-perm' },
      { sleep: 2 },
      permission('bgperm', 'Deploy the site', './deploy.sh'),
      { chunk: 'Deploy decision: ${answers.bgperm.result.outcome.optionId}.', messageId: 'm-bg-perm' },
    ]),
    when('release', [
      { chunk: 'Preparing the release. ', messageId: 'm-bg-ask' },
      { sleep: 2 },
      { askUser: {}, as: 'bgask' },
      { chunk: 'Release question: ${answers.bgask.result.outcome}.', messageId: 'm-bg-ask' },
    ]),
  ],
};

// A turn that keeps a list of steps: the agent sends its plan, works, and sends it again with a step done.
const steps = (done) => [
  { content: 'Read the code', status: 'completed', priority: 'high' },
  { content: 'Write the fix', status: done ? 'completed' : 'in_progress', priority: 'medium' },
  { content: 'Run tests', status: done ? 'in_progress' : 'pending', priority: 'low' },
];
const todoScenario = {
  handlers: [
    when('todo', [
      { plan: steps(false) },
      { chunk: 'Working through the steps. ', messageId: 'm-todo' },
      { sleep: 1 },
      { plan: steps(true) },
      { chunk: 'The fix is written.', messageId: 'm-todo' },
    ]),
  ],
};

// A question with a header and options that say what they mean, and a plan to approve with text
// before and after it.
const wordsScenario = {
  handlers: [
    when('connexion', [
      {
        askUser: {
          questions: [
            {
              id: 'q1',
              header: 'Méthode',
              question: 'Comment le client se connecte-t-il ?',
              options: [
                { label: 'Jeton', description: 'Un jeton d’accès personnel, gardé dans le trousseau' },
                { label: 'Navigateur', description: 'Une connexion OAuth ouverte dans le navigateur' },
              ],
            },
          ],
        },
        as: 'ask',
      },
      { chunk: 'Réponse : ${answers.ask.result.answers}.', messageId: 'm-ask' },
    ]),
    when('plan', [
      { chunk: 'Voici mon plan.', messageId: 'm-plan' },
      { exitPlan: { planContent: '1. Lire le code\n2. Corriger le cache\n3. Lancer les tests' }, as: 'plan' },
      { chunk: 'Je commence par lire le code.', messageId: 'm-plan' },
    ]),
  ],
};

function answers(host) {
  return host.transcript().filter((r) => r.event === 'answer');
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check(
    'tool cards, permission decisions, a question, a plan and Stop reach the agent through the page',
    ['session_send', 'session_resolve_permission', 'session_resolve_ask_user', 'session_resolve_plan', 'session_stop'],
    async () => {
      const host = await startHost({ prepare: seed, scenario });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.getByTestId('sidebar').getByRole('button', { name: 'Gates chat' }).click();
        const transcript = page.getByTestId('transcript');
        const send = async (text) => {
          await page.getByTestId('composer-input').fill(text);
          await page.keyboard.press('Enter');
          await transcript.getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
        };

        // A tool card appears while the call runs and shows it completed.
        await send('run a tool');
        const card = transcript.getByTestId('tool-card').first();
        await card.waitFor({ timeout: 30_000 });
        await card.getByText('Done').waitFor({ timeout: 30_000 });
        expectEqual((await card.getAttribute('class')).includes('status-completed'), true, 'the card ends completed');
        await transcript.getByText('Listed the files.').waitFor({ timeout: 30_000 });
        await shot(page, 'gates-tool-card');

        // Each of the permission bar's three decisions reaches the agent.
        await send('ask permissions');
        const bar = page.getByTestId('permission-bar');
        for (const label of ['Allow once', 'Allow for session', 'Deny']) {
          await bar.waitFor({ timeout: 30_000 });
          const before = answers(host).length;
          if (label === 'Allow once') await shot(page, 'gates-permission-bar');
          await bar.getByRole('button', { name: label, exact: true }).click();
          await waitFor(() => (answers(host).length > before ? true : null), { what: `the agent's answer for ${label}` });
        }
        await transcript.getByText('Decisions: allow_once allow_always reject_once').waitFor({ timeout: 30_000 });
        const decided = Object.fromEntries(
          answers(host)
            .filter((a) => ['p1', 'p2', 'p3'].includes(a.name))
            .map((a) => [a.name, a.result?.outcome]),
        );
        expectEqual(
          decided,
          {
            p1: { optionId: 'allow_once', outcome: 'selected' },
            p2: { optionId: 'allow_always', outcome: 'selected' },
            p3: { optionId: 'reject_once', outcome: 'selected' },
          },
          'the three decisions the agent received',
        );

        // A question form's answer reaches the agent.
        await send('a question please');
        const form = page.getByTestId('question-form');
        await form.waitFor({ timeout: 30_000 });
        await shot(page, 'gates-question');
        await form.getByRole('button', { name: 'Yes', exact: true }).click();
        await transcript.getByText('Question answered: accepted.').waitFor({ timeout: 30_000 });
        const asked = answers(host).find((a) => a.name === 'ask');
        expectEqual(asked?.result?.answers, { 'Proceed?': 'Yes' }, 'the answer the agent received');

        // A plan is approved.
        await send('make a plan');
        const plan = page.getByTestId('plan-bar');
        await plan.getByRole('button', { name: 'Approve & build' }).waitFor({ timeout: 30_000 });
        await shot(page, 'gates-plan');
        await plan.getByRole('button', { name: 'Approve & build' }).click();
        await transcript.getByText(/Plan outcome: approved/).waitFor({ timeout: 30_000 });

        // Stop ends a streaming turn: the agent hears session/cancel and the composer is free.
        await send('a long reply');
        await transcript.getByText(/part 2 /).waitFor({ timeout: 30_000 });
        await page.getByTestId('stop-button').click();
        await waitFor(
          () => (host.transcript().some((r) => r.event === 'recv' && r.message?.method === 'session/cancel') ? true : null),
          { what: 'session/cancel at the agent' },
        );
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        const streamed = await transcript.textContent();
        expectEqual(streamed.includes('part 59'), false, 'the reply stopped before its end');
        await shot(page, 'gates-stopped');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
  await check(
    'a question shows its header and what its options mean; an approved plan stays in the chat (French, phone)',
    ['session_send', 'session_resolve_ask_user', 'session_resolve_plan'],
    async () => {
      const host = await startHost({ settings: { ...readySettings, locale: 'fr' }, prepare: seeding([chat('s-words', 'Connexion')]), scenario: wordsScenario });
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 390, height: 844 }, locale: 'fr-FR' });
        await page.getByTestId('drawer-toggle').click();
        await page.getByTestId('sidebar').getByRole('button', { name: 'Connexion' }).click();
        await drawerSettled(page);
        const transcript = page.getByTestId('transcript');
        const send = async (text) => {
          await page.getByTestId('composer-input').fill(text);
          await page.getByTestId('composer-input').press('Enter');
          await transcript.getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
        };

        await send('Quelle connexion ?');
        const form = page.getByTestId('question-form');
        await form.waitFor({ timeout: 30_000 });
        expectEqual(await form.locator('.question-header').innerText(), 'Méthode', 'the question’s header');
        const options = await form.locator('.option').evaluateAll((els) =>
          els.map((el) => [el.querySelector('.option-label')?.textContent, el.querySelector('.option-description')?.textContent]),
        );
        expectEqual(
          options,
          [
            ['Jeton', 'Un jeton d’accès personnel, gardé dans le trousseau'],
            ['Navigateur', 'Une connexion OAuth ouverte dans le navigateur'],
          ],
          'each option with what it means',
        );
        await shot(page, 'gates-question-words');
        await form.locator('.option').first().click();
        await transcript.getByText(/^Réponse :/).waitFor({ timeout: 30_000 });

        await send('Fais un plan');
        const bar = page.getByTestId('plan-bar');
        await bar.getByRole('button', { name: 'Approuver et construire' }).click({ timeout: 30_000 });
        await transcript.getByText('Je commence par lire le code.').waitFor({ timeout: 30_000 });
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        // the approval stays where it was given, with the plan it was given on
        const rows = async () =>
          transcript.locator('[data-testid="message"], [data-testid="plan-trace"]').evaluateAll((els) =>
            els.map((el) => (el.dataset.testid === 'plan-trace' ? `plan: ${el.querySelector('summary').textContent}` : el.querySelector('.markdown, .pre')?.textContent?.trim())),
          );
        const expected = ['Voici mon plan.', 'plan: Plan approuvé', 'Je commence par lire le code.'];
        await waitFor(async () => JSON.stringify((await rows()).slice(-3)) === JSON.stringify(expected) || null, { what: `the plan in the chat: ${JSON.stringify(await rows())}` });
        const trace = transcript.getByTestId('plan-trace');
        await trace.locator('summary').click();
        await trace.getByText('Corriger le cache').waitFor();
        await shot(page, 'gates-plan-trace');
        const journal = await invoke('session_messages', { id: 's-words' });
        expectEqual(
          journal.filter((m) => m.marker === 'plan_decision').map((m) => m.content),
          ['plan_decision|approved\n1. Lire le code\n2. Corriger le cache\n3. Lancer les tests'],
          'the journal keeps the plan that was approved',
        );
        await page.reload();
        await page.getByTestId('transcript').getByTestId('plan-trace').waitFor({ timeout: 30_000 });
        expectEqual((await rows()).slice(-3), expected, 'the plan in the chat after a reload');

        // "/find" with a word opens Find in chat with that word searched, and sends nothing
        const prompts = () => host.transcript().filter((r) => r.event === 'recv' && r.message?.method === 'session/prompt').length;
        const sent = prompts();
        await page.getByTestId('composer-input').fill('/find commence');
        await page.getByTestId('composer-input').press('Enter');
        const find = page.getByTestId('picker-find');
        await find.waitFor({ timeout: 10_000 });
        expectEqual(await find.getByTestId('picker-input').inputValue(), 'commence', 'the word searched');
        await find.getByTestId('picker-item').first().waitFor({ timeout: 10_000 });
        await shot(page, 'gates-find-word');
        expectEqual(prompts(), sent, 'nothing sent to the agent');
        expectEqual(await page.getByTestId('composer-input').inputValue(), '', 'the composer emptied');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );

  await check(
    "the agent's plan steps show above the composer while it works, after the turn and after a reload",
    ['session_send', 'session_plan_chrome_get'],
    async () => {
      const host = await startHost({ prepare: seeding([chat('s-todo', 'Todo chat')]), scenario: todoScenario });
      try {
        const { page, assertClean, close } = await openPage(host);
        const openChat = () => page.getByTestId('sidebar').getByRole('button', { name: 'Todo chat' }).click();
        await openChat();
        const transcript = page.getByTestId('transcript');
        await page.getByTestId('composer-input').fill('make a todo list and work');
        await page.keyboard.press('Enter');
        const bar = page.getByTestId('plan-bar');
        const stepsShown = async () =>
          bar.locator('.plan-entries li').evaluateAll((items) => items.map((li) => [li.textContent, li.className]));
        await bar.getByText('Write the fix').waitFor({ timeout: 30_000 });
        await transcript.getByText(/The fix is written\./).waitFor({ timeout: 30_000 });
        await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        const expected = [
          ['Read the code', 'plan-completed'],
          ['Write the fix', 'plan-completed'],
          ['Run tests', 'plan-in_progress'],
        ];
        await waitFor(async () => (JSON.stringify(await stepsShown()) === JSON.stringify(expected) ? true : null), {
          what: 'the updated steps in the plan bar',
        });
        // a plan that asked for no review offers none and claims no lost review
        expectEqual(await bar.getByRole('button', { name: 'Approve & build' }).count(), 0, 'no review buttons');
        expectEqual(await page.getByTestId('plan-not-waiting').count(), 0, 'no notice of a review that never was');
        await shot(page, 'gates-plan-steps');

        await page.reload();
        await openChat();
        await bar.getByText('Run tests').waitFor({ timeout: 30_000 });
        expectEqual(await stepsShown(), expected, 'the steps after a reload');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
  await check(
    "a chat the user left keeps its agent's permission request and question until the user answers them",
    ['session_send', 'session_resolve_permission', 'session_resolve_ask_user', 'session_messages'],
    async () => {
      const host = await startHost({
        prepare: seeding([chat('s-bg', 'Deploy chat'), chat('s-other', 'Notes chat')]),
        scenario: backgroundScenario,
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        // The host's gate events, kept to show what arrived when a step fails.
        await page.evaluate(() => {
          const seen = [];
          window.__gateEvents = seen;
          for (const name of ['session://permission', 'session://background_permission', 'session://ask_user', 'session://runtime']) {
            window.__VORREL_INTERNALS__.listen(name, (p) => seen.push({ name, sessionId: p?.sessionId, state: p?.state ?? null }));
          }
        });
        const events = () => page.evaluate(() => window.__gateEvents);
        const step = async (what, fn) => {
          try {
            return await fn();
          } catch (error) {
            throw new Error(`${what}: ${error.message}\nhost events: ${JSON.stringify(await events())}`);
          }
        };
        const sidebar = page.getByTestId('sidebar');
        const open = (title) => sidebar.getByRole('button', { name: title }).click();
        const transcript = page.getByTestId('transcript');
        const toast = page.getByTestId('toast');
        const send = async (text) => {
          await page.getByTestId('composer-input').fill(text);
          await page.keyboard.press('Enter');
          await transcript.getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
        };

        const cases = [
          {
            prompt: 'deploy the site',
            started: 'Checking the deploy first.',
            gate: 'permission-bar',
            notice: 'The chat “Deploy chat” needs permission',
            answer: (gate) => gate.getByRole('button', { name: 'Allow once', exact: true }).click(),
            name: 'bgperm',
            received: (a) => a.result?.outcome,
            expected: { optionId: 'allow_once', outcome: 'selected' },
            reply: 'Checking the deploy first. Deploy decision: allow_once.',
          },
          {
            prompt: 'cut the release',
            started: 'Preparing the release.',
            gate: 'question-form',
            notice: 'The chat “Deploy chat” has a question for you',
            answer: (gate) => gate.getByRole('button', { name: 'Yes', exact: true }).click(),
            name: 'bgask',
            received: (a) => a.result?.answers,
            expected: { 'Proceed?': 'Yes' },
            reply: 'Preparing the release. Release question: accepted.',
          },
        ];
        // The deploy chat has an agent, parked once the notes chat takes the host's live slot; the
        // notes chat's long reply (a minute) keeps that slot busy through both cases...
        await open('Deploy chat');
        await send('hello');
        await transcript.getByText('You said: hello').waitFor({ timeout: 30_000 });
        await open('Notes chat');
        await send('write the notes');
        await transcript.getByText(/note 1 /).waitFor({ timeout: 30_000 });
        for (const c of cases) {
          // ...so the deploy chat's turn runs in the background, and the user goes back to the
          // notes while its agent waits before it asks.
          await toast.waitFor({ state: 'detached', timeout: 30_000 });
          const seenBefore = (await events()).length;
          await open('Deploy chat');
          await send(c.prompt);
          await step('the start of the reply', () => transcript.getByText(c.started).waitFor({ timeout: 30_000 }));
          await open('Notes chat');
          await transcript.getByText(/note \d+ /).first().waitFor({ timeout: 30_000 });
          await step(`the notice for ${c.gate}`, () =>
            toast.filter({ hasText: c.notice }).waitFor({ timeout: 30_000 }),
          );
          await shot(page, `gates-background-${c.name}`);
          await step('the background route of the request', () =>
            waitFor(
              async () => {
                const mine = (await events()).slice(seenBefore).filter((e) => e.sessionId === 's-bg');
                return ['session://background_permission', 'session://runtime'].every((n) => mine.some((e) => e.name === n));
              },
              { ms: 5_000, what: "the background router's events for the left chat" },
            ),
          );
          expectEqual(await page.getByTestId(c.gate).count(), 0, `the other chat shows no ${c.gate}`);
          expectEqual(answers(host).some((a) => a.name === c.name), false, 'nothing answered the agent yet');

          // Back in the chat, the request waits for the user; the answer reaches the agent.
          await open('Deploy chat');
          const gate = page.getByTestId(c.gate);
          await step(`${c.gate} back in the chat`, () => gate.waitFor({ timeout: 30_000 }));
          await c.answer(gate);
          const got = await waitFor(() => answers(host).find((a) => a.name === c.name), { ms: 20_000, what: `the agent's answer to ${c.name}` });
          expectEqual(c.received(got), c.expected, 'what the agent received');
          await step(`the reply "${c.reply}"`, async () => {
            try {
              await transcript.getByText(c.reply).waitFor({ timeout: 30_000 });
            } catch (error) {
              await shot(page, `gates-background-${c.name}-reply-missing`);
              const stored = (await invoke('session_messages', { id: 's-bg' })).map((m) => [m.id, m.role, m.content]);
              throw new Error(`${error.message}\ntranscript: ${await transcript.textContent()}\njournal: ${JSON.stringify(stored)}`);
            }
          });
          await page.getByTestId(c.gate).waitFor({ state: 'detached', timeout: 30_000 });
          const stored = await waitFor(
            async () => {
              const rows = await invoke('session_messages', { id: 's-bg' });
              return rows.some((m) => m.role === 'assistant' && m.content === c.reply) ? rows : null;
            },
            { ms: 20_000, what: `the reply "${c.reply}" in the journal` },
          );
          expectEqual(
            stored.slice(-2).map((m) => [m.role, m.content]),
            [['user', c.prompt], ['assistant', c.reply]],
            'the end of the journal',
          );
        }
        // The notes chat's reply ran all along.
        await open('Notes chat');
        await page.getByTestId('stop-button').waitFor({ timeout: 30_000 });
        expectEqual(await page.getByTestId('permission-bar').count() + (await page.getByTestId('question-form').count()), 0, 'no gate in the notes chat');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
}
