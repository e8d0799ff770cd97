// The chat road against a second agent on the public ACP SDK (tests/peers/sdk_scenes_agent.mjs),
// for what real agents do beyond the plain road of sdk_agent.check.mjs: two tools that run side by
// side and each ask for permission before either is answered (the agent waits for both answers,
// so the page must put both requests to the user, one after the other, and the host must take the
// answer to the earlier one although the newer one holds the chat's gate), a stop while both are
// open, a reload of the page before and between the two answers (also on a phone through the
// mirror), a character cut between two chunks and a tool result of many megabytes.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { installedSdks } from './sdk_peers.mjs';

// The mirror serves the page this tree built.
const DIST = join(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const PHONE = { width: 390, height: 844 };

const envOf = (sdk) => ({ VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) });
const answers = (host) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'permission_answer');

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  for (const { sdk, version } of installedSdks('the SDK scene checks')) {
    await check(`sdk agent ${version} (${sdk.name}): two permission requests at once are both put to the user`, () => twoAtOnce(sdk));
    await check(`sdk agent ${version} (${sdk.name}): both requests come back after a reload and each takes its answer (in German)`, () => reloadBetween(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a phone on the mirror link that opens and reloads the chat answers both requests`, () => phoneAnswers(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a stop answers every open permission request cancelled`, () => stopBoth(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a character cut between two chunks loses no text`, () => splitCharacter(sdk));
    await check(`sdk agent ${version} (${sdk.name}): a tool result past the line limit still ends its card and the turn`, () => hugeToolOutput(sdk));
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
    const host = await startHost({
      agent: 'sdk',
      env: { ...envOf(sdk), VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST },
      settings: { onboardingDone: true },
    });
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await sendText(page, 'scene:two-permissions');
      await page.getByTestId('permission-bar').filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 30_000 });
      await waitFor(async () => (await invoke('session_pending_permission', {}))?.title === 'Write file-2.txt' || null, {
        what: 'the second request open at the host',
      });
      const { sessionId } = await invoke('session_get_state');
      const started = await invoke('mirror_start');
      await invoke('mirror_set_read_only', { readOnly: false });
      phoneContext = await browser.newContext({ viewport: PHONE });
      const phone = await phoneContext.newPage();
      const openChat = async () => {
        await phone.getByTestId('drawer-toggle').click();
        await phone.locator(`.session-row[data-session-id="${sessionId}"] .session-item`).click();
      };
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await openChat();
      const bar = phone.getByTestId('permission-bar');
      await bar.filter({ hasText: 'Write file-1.txt' }).waitFor({ timeout: 20_000 });
      await shot(phone, 'sdk-scenes-phone-permission');
      await bar.getByRole('button', { name: 'Allow once', exact: true }).click();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 10_000 });
      await waitFor(() => answers(host).length === 1, { ms: 10_000, what: 'the first answer at the agent' });

      await phone.reload();
      await phone.getByTestId('drawer-toggle').waitFor({ timeout: 20_000 });
      if (!(await bar.count())) await openChat();
      await bar.filter({ hasText: 'Write file-2.txt' }).waitFor({ timeout: 20_000 });
      await bar.getByRole('button', { name: 'Deny', exact: true }).click();
      await answeredYesNo(page, host, 'each request reached the agent with the answer given on the phone', { answeredHere: false });
      await close();
    } finally {
      await phoneContext?.close();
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
