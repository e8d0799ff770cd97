// An agent that dies at its start (it writes one line to standard error and exits before it
// answers `initialize`): the first message of a new chat fails with the crash banner, but the
// message is kept in the chat's journal with the failure's card under it (in the chat's transcript
// live and after a reload), the chat is listed at once, the banner shows what the agent wrote, and
// a reconnect retries that same chat and says that it failed again. In a chat
// column narrowed by the side views, in French, the crash card keeps its words readable, says
// them in French, and puts the copy of its code for support small beside them, clear of its buttons.
import { chat, readySettings as settings, seedingRepo } from './seed.mjs';

const STDERR = 'fatal: config.toml is broken at line 3';
const scenario = {
  steps: [{ expect: 'initialize', noReply: true }, { stderr: STDERR }, { exit: 2 }],
};
const TEXT = 'my important first message';

/** How the crash card lies out: its words' column, the code beside the problem, the buttons apart from both. */
const cardLayout = (card) => {
  const box = (el) => el.getBoundingClientRect();
  const words = card.querySelector('.deck-text');
  const problem = card.querySelector('.deck-problem strong');
  const code = card.querySelector('[data-testid="deck-code"]');
  const buttons = [...card.querySelectorAll('.deck-actions button')];
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  };
  const problemWords = problem.textContent.trim().split(/\s+/).length;
  return {
    card: Math.round(box(card).width),
    words: Math.round(box(words).width),
    // a line for each word of the problem is the card that fell apart
    problemLines: lines(problem),
    problemWords,
    problem: problem.textContent,
    code: code.textContent,
    codeSmaller: parseFloat(getComputedStyle(code).fontSize) < parseFloat(getComputedStyle(problem).fontSize),
    // on the problem's line, or (a long problem in a narrow card) on the line just under it
    codeBesideProblem: box(code).top - box(problem).bottom < 16 && box(code).bottom > box(problem).top,
    buttonsClear: buttons.every((b) => !overlaps(box(b), box(words))),
    buttons: buttons.map((b) => b.textContent),
  };
};

/** The chat's rows as [role, text (the crash's card, which begins with `problem`, as "the crash"), whether it is a failure]. */
const shownRows = (page, problem = 'Agent process crashed') =>
  page.evaluate(
    (problem) =>
      [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"]')].map((m) => {
        const text = m.querySelector('.pre, .markdown')?.textContent ?? '';
        return [[...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '', text.startsWith(problem) ? 'the crash' : text, m.classList.contains('is-error')];
      }),
    problem,
  );
const withCard = [
  ['user', TEXT, false],
  ['assistant', 'the crash', true],
];

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('agent start failure: the crash card stays readable in a narrow chat column, in French', async () => {
    const host = await startHost({ settings: { ...settings, locale: 'fr' }, scenario, prepare: seedingRepo([chat('s-crash', 'Panne')]) });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Panne' }).click();
      // the side workbench beside the git panel leaves the chat a narrow column
      const side = page.getByTestId('side-toggle');
      await side.click();
      await waitFor(async () => (await side.getAttribute('aria-expanded')) === 'true', { what: 'the side workbench open' });
      await page.getByTestId('composer-input').fill(TEXT);
      await page.getByTestId('composer-input').press('Enter');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 30_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash');
      // the chat shows the failure's card under the message, as it does after a reload
      const problem = 'Le processus de l’agent a planté';
      await waitFor(async () => JSON.stringify(await shownRows(page, problem)) === JSON.stringify(withCard), { ms: 20_000, what: `the failure's card under the message, ${JSON.stringify(withCard)}` });
      await shot(page, 'agent-start-failure-narrow-fr');
      const column = await page.getByTestId('chat').evaluate((el) => Math.round(el.getBoundingClientRect().width));
      if (column > 560) throw new Error(`the chat column is not narrow: ${column} px`);
      const layout = await banner.evaluate(cardLayout);
      expectEqual(layout.problem, 'Le processus de l’agent a planté', 'the problem in French');
      expectEqual(layout.code, 'Copier les détails', 'the copy of the code for support');
      expectEqual([layout.codeSmaller, layout.codeBesideProblem, layout.buttonsClear], [true, true, true], `the code's copy small beside the words, the buttons clear of them: ${JSON.stringify(layout)}`);
      if (layout.words < layout.card * 0.7 || layout.problemLines >= layout.problemWords) {
        throw new Error(`the card's words are squeezed: ${JSON.stringify(layout)}`);
      }
      expectEqual(layout.buttons.includes('Reconnecter'), true, `the card's buttons in French: ${layout.buttons}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('agent start failure: the first message of a new chat is kept and its chat listed', async () => {
    const host = await startHost({ settings, scenario });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').fill(TEXT);
      await page.getByTestId('composer-input').press('Enter');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 30_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash');
      // what the agent wrote before it died is on the banner
      await banner.getByTestId('error-stderr').getByText(STDERR).waitFor({ timeout: 10_000 });
      const rows = await waitFor(
        async () => {
          const list = await invoke('sessions_list', {});
          return list.length === 1 ? list : null;
        },
        { ms: 20_000, what: 'the new chat in the index' },
      );
      const chat = rows[0].id;
      // the sidebar lists the chat without a reload
      await page.getByTestId('sidebar').locator(`[data-session-id="${chat}"]`).waitFor({ timeout: 20_000 });
      const journal = await invoke('session_messages', { id: chat });
      expectEqual(
        journal.filter((m) => m.role === 'user').map((m) => m.content),
        [TEXT],
        "the user's message in the chat's journal",
      );
      await shot(page, 'agent-start-failure');

      // a reconnect retries the same chat and shows that it failed again
      const enqueued = () => host.log().split(`connect enqueue session=Some("${chat}")`).length - 1;
      const before = enqueued();
      await banner.getByRole('button', { name: 'Reconnect' }).click();
      await waitFor(async () => enqueued() > before, { ms: 20_000, what: 'a reconnect of the same chat' });
      await banner.waitFor({ timeout: 30_000 });
      expectEqual(await banner.getAttribute('data-code'), 'AGENT_CRASHED', 'the deck shows the crash again');
      await banner.getByTestId('error-stderr').getByText(STDERR).waitFor({ timeout: 10_000 });
      expectEqual(host.log().includes('connect enqueue session=None'), false, 'no connect of a new chat');
      expectEqual((await invoke('sessions_list', {})).length, 1, 'no new chat made by the reconnect');

      // after a reload the chat still shows the message, and the failure's card under it as live
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await page.getByTestId('sidebar').locator(`[data-session-id="${chat}"]`).click();
      await page.getByTestId('transcript').getByText(TEXT, { exact: true }).waitFor({ timeout: 20_000 });
      await waitFor(async () => JSON.stringify(await shownRows(page)) === JSON.stringify(withCard), { ms: 20_000, what: `the failure's card under the message, ${JSON.stringify(withCard)}` });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
