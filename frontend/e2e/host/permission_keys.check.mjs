// Every way a user answers an agent's permission request, against the real host and the agent
// stand-in: each of the bar's buttons, Escape, Enter on a focused button, Enter and Escape in the
// composer (no answer; the focus comes back there after the bar), Escape pressed at once after a
// click, the request of a chat the user left and comes back to, and the request shown again
// after a reload. The table says which of the agent's offered options must reach it for each;
// the agent offers its options under ids of its own, listed deny first, so that a choice by
// position or by a guessed id shows.
import { checkNeeding } from './harness.mjs';
import { chat, seeding, when } from './seed.mjs';

const OPTIONS = [
  { optionId: 'opt-no', name: 'Reject', kind: 'reject_once' },
  { optionId: 'opt-always', name: 'Always allow', kind: 'allow_always' },
  { optionId: 'opt-once', name: 'Allow once', kind: 'allow_once' },
];

const permission = (id, kind = 'execute') => ({
  permission: { toolCall: { toolCallId: id, title: `Run step ${id}`, kind, rawInput: { command: `echo ${id}` } }, options: OPTIONS },
  as: id,
});

const button = (label) => async ({ bar }) => bar.getByRole('button', { name: label, exact: true }).click();

// One request per row, asked one after the other in a single turn.
const CASES = [
  // a click hands the focus back to the composer, not to the page
  { name: 'k-once', how: 'the Allow once button', answer: button('Allow once'), expected: 'opt-once', focusAfter: 'composer-input' },
  { name: 'k-deny', how: 'the Deny button', answer: button('Deny'), expected: 'opt-no', focusAfter: 'composer-input' },
  // (the click before handed the focus to the composer, whose Escape is its own: Escape from elsewhere)
  {
    name: 'k-escape',
    how: 'Escape',
    answer: async ({ page }) => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Escape');
    },
    expected: 'opt-no',
  },
  {
    name: 'k-enter-deny',
    how: 'Enter on the focused Deny button',
    answer: async ({ page, bar }) => {
      await bar.getByRole('button', { name: 'Deny', exact: true }).focus();
      await page.keyboard.press('Enter');
    },
    expected: 'opt-no',
  },
  {
    // Enter and Escape in the composer answer nothing (the box keeps what was typed): the allowance
    // given next from the bar is what the agent hears, and the focus comes back to the composer.
    name: 'k-composer-enter',
    how: 'Enter and Escape in the composer, then Enter on the focused Allow once button',
    answer: async ({ page, bar }) => {
      const input = page.getByTestId('composer-input');
      await input.focus();
      await page.keyboard.press('Enter');
      await input.fill('not for the bar');
      await page.keyboard.press('Escape');
      await bar.getByRole('button', { name: 'Allow once', exact: true }).focus();
      await page.keyboard.press('Enter');
    },
    expected: 'opt-once',
    focusAfter: 'composer-input',
    textAfter: 'not for the bar',
  },
  {
    // An Escape that follows a click before the bar has closed does not turn the answer round.
    name: 'k-click-escape',
    how: 'Allow once, then Escape at once',
    answer: async ({ page, bar }) => {
      await bar.evaluate((el) => {
        [...el.querySelectorAll('button')].find((b) => b.textContent === 'Allow once').click();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      });
      await page.waitForTimeout(0);
    },
    expected: 'opt-once',
  },
  {
    // Shift+Tab from the composer passes the model select into the bar; the answer hands the focus
    // back to the message box, not to the select (where an arrow key would change the model).
    name: 'k-shift-tab',
    how: 'Shift+Tab from the composer into the bar, then Enter',
    answer: async ({ page, bar }) => {
      await page.getByTestId('composer-input').focus();
      for (let i = 0; i < 12 && !(await bar.evaluate((el) => el.contains(document.activeElement))); i++) await page.keyboard.press('Shift+Tab');
      const focused = await page.evaluate(() => document.activeElement?.textContent);
      if (focused !== 'Deny') throw new Error(`Shift+Tab from the composer reached ${focused}, not the bar's last button`);
      await page.keyboard.press('Enter');
    },
    expected: 'opt-no',
    focusAfter: 'composer-input',
  },
  // An allowance for the session answers the chat's later requests of the same kind by itself:
  // these two come last, each of its own kind.
  {
    name: 'k-enter-session',
    kind: 'fetch',
    how: 'Enter on the focused Allow for session button',
    answer: async ({ page, bar }) => {
      await bar.getByRole('button', { name: 'Allow for session', exact: true }).focus();
      await page.keyboard.press('Enter');
    },
    expected: 'opt-always',
  },
  { name: 'k-session', how: 'the Allow for session button', answer: button('Allow for session'), expected: 'opt-always', focusAfter: 'composer-input' },
];

const scenario = {
  handlers: [
    when('keys', [...CASES.map((c) => permission(c.name, c.kind)), { chunk: 'All answered.', messageId: 'm-keys' }]),
    when('reload', [permission('k-reload'), { chunk: 'Reload answered.', messageId: 'm-reload' }]),
  ],
};

// The chat left for another keeps its request (the other chat's long reply holds the host's
// live slot, so the first chat's turn runs in the background).
const backgroundScenario = {
  handlers: [
    when('notes', [{ chunks: Array.from({ length: 240 }, (_, i) => `note ${i} `), chunkInterval: 0.25, messageId: 'm-notes' }]),
    when('deploy', [
      { chunk: 'Checking the deploy first. ', messageId: 'm-bg' },
      { sleep: 2 },
      permission('k-background'),
      { chunk: 'Deploy answered.', messageId: 'm-bg' },
    ]),
  ],
};

const answers = (host) => host.transcript().filter((r) => r.event === 'answer');
const answerOf = (host, name) => answers(host).filter((a) => a.name === name);

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  async function send(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
    await page.getByTestId('transcript').getByText(text, { exact: true }).waitFor({ timeout: 30_000 });
  }

  async function expectAnswer(host, name, expected, how) {
    const got = await waitFor(() => (answerOf(host, name).length ? answerOf(host, name) : null), { ms: 20_000, what: `the agent's answer to ${how}` });
    expectEqual(
      got.map((a) => a.result?.outcome),
      [{ optionId: expected, outcome: 'selected' }],
      `what the agent received for ${how}`,
    );
  }

  await check('permission keys: each way of answering sends the option it shows', ['session_send', 'session_resolve_permission'], async () => {
    const host = await startHost({ prepare: seeding([chat('s-keys', 'Keys chat')]), scenario });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Keys chat' }).click();
      const bar = page.getByTestId('permission-bar');
      // The request shown again after a reload is answered as before.
      await send(page, 'after a reload');
      await bar.filter({ hasText: 'Run step k-reload' }).waitFor({ timeout: 30_000 });
      await page.reload();
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      await bar.filter({ hasText: 'Run step k-reload' }).waitFor({ timeout: 30_000 });
      await page.keyboard.press('Escape');
      await expectAnswer(host, 'k-reload', 'opt-no', 'Escape after a reload');
      await page.getByTestId('transcript').getByText('Reload answered.').waitFor({ timeout: 30_000 });
      // Then one request per row of the table.
      await send(page, 'answer by keys');
      for (const c of CASES) {
        await bar.filter({ hasText: `Run step ${c.name}` }).waitFor({ timeout: 30_000 });
        if (c.name === 'k-escape') await shot(page, 'permission-keys-bar');
        await c.answer({ page, bar });
        await expectAnswer(host, c.name, c.expected, c.how);
        if (c.focusAfter) {
          await bar.filter({ hasText: `Run step ${c.name}` }).waitFor({ state: 'detached', timeout: 30_000 });
          expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName), c.focusAfter, `the focus after ${c.how}`);
          if (c.textAfter) {
            expectEqual(await page.getByTestId('composer-input').inputValue(), c.textAfter, `the composer's text after ${c.how}`);
            await page.getByTestId('composer-input').fill('');
          }
        }
      }
      await page.getByTestId('transcript').getByText('All answered.').waitFor({ timeout: 30_000 });
      expectEqual(await page.getByRole('alert').count(), 0, 'no error shown');
      const extra = answers(host).filter((a) => a.name !== 'k-reload' && !CASES.some((c) => c.name === a.name));
      expectEqual(extra, [], 'no other answer reached the agent');

      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check(
    "permission keys: Escape in another chat leaves a left chat's request, Escape back in it denies",
    ['session_send', 'session_resolve_permission'],
    async () => {
      const host = await startHost({
        prepare: seeding([chat('s-bg', 'Deploy chat'), chat('s-other', 'Notes chat')]),
        scenario: backgroundScenario,
      });
      try {
        const { page, assertClean, close } = await openPage(host);
        const open = (title) => page.getByTestId('sidebar').getByRole('button', { name: title }).click();
        const transcript = page.getByTestId('transcript');
        await open('Deploy chat');
        await send(page, 'hello');
        await transcript.getByText('You said: hello').waitFor({ timeout: 30_000 });
        await open('Notes chat');
        await send(page, 'write the notes');
        await transcript.getByText(/note 1 /).waitFor({ timeout: 30_000 });
        await open('Deploy chat');
        await send(page, 'deploy the site');
        await transcript.getByText('Checking the deploy first.').waitFor({ timeout: 30_000 });
        await open('Notes chat');
        await page.getByTestId('toast').filter({ hasText: 'The chat “Deploy chat” needs permission' }).waitFor({ timeout: 30_000 });
        await page.keyboard.press('Escape');
        // Back in the left chat the request still waits: the Escape above answered nothing.
        await open('Deploy chat');
        await page.getByTestId('permission-bar').filter({ hasText: 'Run step k-background' }).waitFor({ timeout: 30_000 });
        expectEqual(answerOf(host, 'k-background'), [], 'nothing answered from the other chat');
        await page.keyboard.press('Escape');
        await expectAnswer(host, 'k-background', 'opt-no', 'Escape back in the left chat');
        await transcript.getByText('Checking the deploy first. Deploy answered.').waitFor({ timeout: 30_000 });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
}
