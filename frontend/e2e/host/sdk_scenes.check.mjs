// The chat road against a second agent on the public ACP SDK (tests/peers/sdk_scenes_agent.mjs),
// for what real agents do beyond the plain road of sdk_agent.check.mjs: two tools that run side by
// side and each ask for permission before either is answered (the agent waits for both answers,
// so the page must put both requests to the user, one after the other, and the host must take the
// answer to the earlier one although the newer one holds the chat's gate), a stop while both are
// open, a reload of the page before and between the two answers (also on a phone through the
// mirror), a character cut between two chunks and a tool result of many megabytes. The same for two
// questions asked at once, and for a permission bar answered in another window.
import { installedSdks } from './sdk_peers.mjs';
import { drawerSettled } from './harness.mjs';

const PHONE = { width: 390, height: 844 };

const envOf = (sdk) => ({ VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) });
const answers = (host) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'permission_answer');
const replies = (host) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'question_answer');
const replyText = (r) => `${r.tool}:${r.answer?.outcome === 'accepted' ? Object.values(r.answer.answers ?? {}).join('+') : r.answer?.outcome}`;

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  for (const { sdk, version } of installedSdks('the SDK scene checks')) {
    await check(`sdk agent ${version} (${sdk.name}): two permission requests at once are both put to the user`, () => twoAtOnce(sdk));
    await check(`sdk agent ${version} (${sdk.name}): both requests come back after a reload and each takes its answer (in German)`, () => reloadBetween(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a phone on the mirror link that opens and reloads the chat answers both requests`, () => phoneAnswers(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a stop answers every open permission request cancelled`, () => stopBoth(sdk));
    await check(`sdk agent ${version} (${sdk.name}): two questions at once come back after a reload, oldest first, and each takes its answer (in German)`, () => questionsAcrossReload(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a phone on the mirror link that reloads between the answers answers both questions`, () => phoneQuestions(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a stop answers both open questions cancelled`, () => stopQuestions(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a permission answered in another window gives way there with a German note`, () => answeredElsewhere(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a character cut between two chunks loses no text`, () => splitCharacter(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a tool result past the line limit still ends its card and the turn`, () => hugeToolOutput(sdk));
  }

  // A host whose mirror serves the built page on loopback alone.
  function hostWithMirror(sdk) {
    return startHost({
      agent: 'sdk',
      env: { ...envOf(sdk), VORREL_MIRROR_NO_TUNNEL: '1' },
      settings: { onboardingDone: true },
    });
  }

  // The host's live chat open on a phone through the mirror link, writing allowed. `reload`
  // reloads the phone and opens the chat again when the page did not keep `prompt` on screen.
  async function phoneOnChat(invoke) {
    const { sessionId } = await invoke('session_get_state');
    const started = await invoke('mirror_start');
    await invoke('mirror_set_read_only', { readOnly: false });
    const context = await browser.newContext({ viewport: PHONE });
    const phone = await context.newPage();
    const openChat = async () => {
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator(`.session-row[data-session-id="${sessionId}"] .session-item`).click();
      // the chosen chat shuts the drawer: what the phone shows next is seen once it has slid away
      await drawerSettled(phone);
    };
    await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
    await openChat();
    const reload = async (prompt) => {
      await phone.reload();
      await phone.getByTestId('drawer-toggle').waitFor({ timeout: 20_000 });
      if (!(await prompt.count())) await openChat();
    };
    return { context, phone, reload };
  }

  // The agent reports its tool completed with 9 MiB of output and ends the turn: the card must
  // not stay running and the turn must end, whatever becomes of the output itself.
  async function hugeToolOutput(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const { page, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      await sendText(page, 'scene:huge-tool-output');
      await waitFor(async () => (await chat.innerText()).includes('Read it'), { ms: 30_000, what: 'the reply after the tool' });
      const card = chat.getByTestId('tool-card').first();
      await waitFor(async () => !(await card.getAttribute('class')).includes('status-in_progress'), { ms: 15_000, what: 'the card to leave the running state' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 15_000 });
      await close();
    } finally {
      await host.stop();
    }
  }

  /**
   * The agent replied to its two requests (the reply shows on `page`) having got "yes" for the
   * first and "no" for the second. Where they were also answered on `page` (not on a phone), the
   * turn is then over there and no permission bar is left.
   */
  async function answeredYesNo(page, host, what, { answeredHere = true } = {}) {
    await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Answers: yes, no'), { ms: 30_000, what: 'the reply after both answers' });
    if (answeredHere) await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
    expectEqual(answers(host).map((a) => `${a.tool}:${a.outcome.optionId ?? a.outcome.outcome}`).sort(), ['edit-1:yes', 'edit-2:no'], what);
    if (answeredHere) expectEqual(await page.getByTestId('permission-bar').count(), 0, 'no bar left once both are answered');
  }

  async function sendText(page, text) {
    await page.getByTestId('composer-input').fill(text);
    await page.getByTestId('composer-input').press('Enter');
  }

  // The protocol asks the client to answer every request still open with the outcome cancelled
  // when it cancels the turn: also the one whose gate the newer request took.
  async function stopBoth(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const { page, close } = await openPage(host);
      await sendText(page, 'scene:two-permissions');
      await page.getByTestId('permission-bar').waitFor({ timeout: 30_000 });
      await page.getByTestId('stop-button').click();
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      await waitFor(() => answers(host).length === 2, { ms: 10_000, what: `both requests answered (answered: ${JSON.stringify(answers(host).map((a) => a.tool))})` });
      expectEqual(answers(host).map((a) => `${a.tool}:${a.outcome.outcome}`).sort(), ['edit-1:cancelled', 'edit-2:cancelled'], 'both requests answered cancelled');
      await close();
    } finally {
      await host.stop();
    }
  }

  // "A😀B" sliced by UTF-16 units comes as "A\ud83d" and "\ude00B": the text around the cut
  // character must reach the chat, with the character whole or marked as replaced.
  async function splitCharacter(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const { page, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      await sendText(page, 'scene:split-surrogates');
      await waitFor(async () => (await chat.innerText()).includes('tail'), { ms: 30_000, what: 'the end of the reply' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      const reply = (await chat.innerText()).match(/\S*\s?tail/u)?.[0];
      expectEqual(/^A(😀|\uFFFD{1,2})B tail$/u.test(reply ?? ''), true, `the reply around the cut character (shown: ${JSON.stringify(reply)})`);
      await close();
    } finally {
      await host.stop();
    }
  }

  // A reload while both requests wait must bring both back, the earlier shown first: a page that
  // got back only the gate's (the newer) could never answer the earlier one, and the agent would
  // wait for ever. The reader uses the page in German.
  async function reloadBetween(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk), settings: { locale: 'de', onboardingDone: true } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
      const bar = page.getByTestId('permission-bar');
      const bars = () => page.evaluate(() => document.querySelectorAll('[data-testid="permission-bar"]').length);
      await sendText(page, 'scene:two-permissions');
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      // both asked before the reload: the newer one holds the host's gate
      await waitFor(async () => (await invoke('session_pending_permission', {}))?.title === 'Write file-2.txt' || null, {
        what: 'the second request open at the host',
      });

      await page.reload();
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await bars()) === 1, { what: 'one bar at a time after the reload' });
      await bar.getByRole('button', { name: 'Einmal erlauben', exact: true }).click();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      await waitFor(() => answers(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await page.reload();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 30_000 });
      await bar.getByRole('button', { name: 'Ablehnen', exact: true }).click();

      await answeredYesNo(page, host, 'each request reached the agent with its own answer');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  }

  // A phone that opens the mirror link while both requests wait, and reloads between its two
  // answers, must be shown each request in turn: it reads them back through the mirror.
  async function phoneAnswers(sdk) {
    const host = await hostWithMirror(sdk);
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await sendText(page, 'scene:two-permissions');
      await page.getByTestId('permission-bar').filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await invoke('session_pending_permission', {}))?.title === 'Write file-2.txt' || null, {
        what: 'the second request open at the host',
      });
      const onPhone = await phoneOnChat(invoke);
      phoneContext = onPhone.context;
      const { phone } = onPhone;
      const bar = phone.getByTestId('permission-bar');
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 20_000 });
      await shot(phone, 'sdk-scenes-phone-permission');
      await bar.getByRole('button', { name: 'Allow once', exact: true }).click();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      await waitFor(() => answers(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await onPhone.reload(bar);
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 20_000 });
      await bar.getByRole('button', { name: 'Deny', exact: true }).click();
      await answeredYesNo(page, host, 'each request reached the agent with the answer given on the phone', { answeredHere: false });
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  }

  // The agent asks two questions before either is answered and waits for both: a reload while both
  // wait, and another between the answers, must bring back each still open, the earlier first, one
  // at a time. The reader uses the page in German.
  async function questionsAcrossReload(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk), settings: { locale: 'de', onboardingDone: true } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'de' || null, { what: 'the page in German' });
      const chat = page.getByTestId('chat');
      const form = page.getByTestId('question-form');
      const forms = () => page.evaluate(() => document.querySelectorAll('[data-testid="question-form"]').length);
      await sendText(page, 'scene:two-questions');
      await form.filter({ hasText: 'Which colour for file-1?' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await invoke('session_pending_ask_user', {}))?.openRequests?.length === 2 || null, {
        what: 'both questions open at the host',
      });

      await page.reload();
      await form.filter({ hasText: 'Which colour for file-1?' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await forms()) === 1, { what: 'one question at a time after the reload' });
      expectEqual(await form.getByRole('button', { name: 'Verwerfen', exact: true }).count(), 1, 'the form speaks German');
      await shot(page, 'sdk-scenes-two-questions-de');
      await form.getByRole('button', { name: 'Red', exact: true }).click();
      await form.filter({ hasText: 'Which size for file-2?' }).waitFor({ timeout: 10_000 });
      await waitFor(() => replies(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await page.reload();
      await form.filter({ hasText: 'Which size for file-2?' }).waitFor({ timeout: 30_000 });
      await form.getByRole('button', { name: 'Large', exact: true }).click();

      await waitFor(async () => (await chat.innerText()).includes('Answers: Red, Large'), { ms: 30_000, what: 'the reply after both answers' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      expectEqual(replies(host).map(replyText).sort(), ['ask-1:Red', 'ask-2:Large'], 'each question reached the agent with its own answer');
      expectEqual(await form.count(), 0, 'no question left once both are answered');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  }

  // The same two questions answered on a phone through the mirror link, with a reload between.
  async function phoneQuestions(sdk) {
    const host = await hostWithMirror(sdk);
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await sendText(page, 'scene:two-questions');
      await page.getByTestId('question-form').filter({ hasText: 'Which colour for file-1?' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await invoke('session_pending_ask_user', {}))?.openRequests?.length === 2 || null, {
        what: 'both questions open at the host',
      });
      const onPhone = await phoneOnChat(invoke);
      phoneContext = onPhone.context;
      const { phone } = onPhone;
      const form = phone.getByTestId('question-form');
      await form.filter({ hasText: 'Which colour for file-1?' }).waitFor({ timeout: 20_000 });
      await shot(phone, 'sdk-scenes-phone-question');
      await form.getByRole('button', { name: 'Blue', exact: true }).click();
      await form.filter({ hasText: 'Which size for file-2?' }).waitFor({ timeout: 10_000 });
      await waitFor(() => replies(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await onPhone.reload(form);
      await form.filter({ hasText: 'Which size for file-2?' }).waitFor({ timeout: 20_000 });
      await form.getByRole('button', { name: 'Small', exact: true }).click();
      await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Answers: Blue, Small'), { ms: 30_000, what: 'the reply after both answers' });
      expectEqual(replies(host).map(replyText).sort(), ['ask-1:Blue', 'ask-2:Small'], 'each question reached the agent with the answer given on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  }

  async function stopQuestions(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const { page, invoke, close } = await openPage(host);
      await sendText(page, 'scene:two-questions');
      await page.getByTestId('question-form').waitFor({ timeout: 30_000 });
      await waitFor(async () => (await invoke('session_pending_ask_user', {}))?.openRequests?.length === 2 || null, {
        what: 'both questions open at the host',
      });
      await page.getByTestId('stop-button').click();
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      await waitFor(() => replies(host).length === 2, { ms: 10_000, what: `both questions answered (answered: ${JSON.stringify(replies(host).map((r) => r.tool))})` });
      expectEqual(replies(host).map(replyText).sort(), ['ask-1:cancelled', 'ask-2:cancelled'], 'both questions answered cancelled');
      // The agent may hear the answers before the page hears of the stop: the form goes soon after.
      await waitFor(async () => (await page.getByTestId('question-form').count()) === 0 || null, {
        ms: 10_000,
        what: 'no question left after the stop',
      });
      await close();
    } finally {
      await host.stop();
    }
  }

  // Two windows show the same request; the first answers it. The second's click finds it gone at
  // the host: its bar gives way to the next request and says so in the reader's language, not in
  // the host's English.
  async function answeredElsewhere(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk), settings: { locale: 'de', onboardingDone: true } });
    try {
      const first = await openPage(host, { locale: 'de-DE' });
      await sendText(first.page, 'scene:two-permissions');
      const bar = first.page.getByTestId('permission-bar');
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await first.invoke('session_pending_permission', {}))?.openRequests?.length === 2 || null, {
        what: 'both requests open at the host',
      });
      const { sessionId } = await first.invoke('session_get_state');
      const second = await openPage(host, { locale: 'de-DE' });
      const other = second.page.getByTestId('permission-bar');
      const row = second.page.locator(`.session-row[data-session-id="${sessionId}"] .session-item`);
      await row.waitFor({ timeout: 20_000 });
      if (!(await other.count())) await row.click();
      await other.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });

      await bar.getByRole('button', { name: 'Einmal erlauben', exact: true }).click();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      await waitFor(() => answers(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await other.filter({ hasText: 'Write file-1.txt' }).getByRole('button', { name: 'Einmal erlauben', exact: true }).click();
      const toast = second.page.getByTestId('toast');
      await toast.filter({ hasText: 'Diese Anfrage wurde bereits beantwortet oder ist abgelaufen.' }).waitFor({ timeout: 10_000 });
      await other.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      expectEqual(await second.page.locator('.prompt-error').count(), 0, 'no host error left on the bar');
      expectEqual(/stale permission|no pending permission/i.test(await second.page.locator('body').innerText()), false, 'no English host text shown');
      await shot(second.page, 'sdk-scenes-answered-elsewhere-de');
      expectEqual(answers(host).length, 1, 'the second click sent nothing to the agent');

      await other.getByRole('button', { name: 'Ablehnen', exact: true }).click();
      await waitFor(async () => (await first.page.getByTestId('chat').innerText()).includes('Answers: yes, no'), { ms: 30_000, what: 'the reply after both answers' });
      await second.assertClean();
      await second.close();
      await first.close();
    } finally {
      await host.stop();
    }
  }

  async function twoAtOnce(sdk) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const chat = page.getByTestId('chat');
      const input = page.getByTestId('composer-input');
      await input.fill('scene:two-permissions');
      await input.press('Enter');

      const bar = page.getByTestId('permission-bar');
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await page.evaluate(() => document.querySelectorAll('[data-testid="permission-bar"]').length)) === 1, { what: 'one bar at a time' });
      await bar.getByRole('button', { name: 'Allow once', exact: true }).click();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      await bar.getByRole('button', { name: 'Deny', exact: true }).click();

      await answeredYesNo(page, host, 'each request reached the agent with its own answer');
      await input.fill('scene:none');
      await input.press('Enter');
      await waitFor(async () => (await chat.innerText()).includes('Plain reply'), { ms: 30_000, what: 'the next turn' });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  }
}
