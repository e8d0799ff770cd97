// The chat road against the scenes agent on the public ACP SDK (tests/peers/sdk_scenes_agent.mjs)
// for the less common things an agent that follows the protocol does: an edit reported as a diff
// with the file it touches, a call updated before it was announced, the protocol's context report,
// a plan replaced by a shorter one, the command list and mode changed mid-turn, a turn that ends
// at the token limit or in a refusal, and an agent that exits mid-turn. Each runs on every SDK
// release installed.
import { installedSdks } from './sdk_peers.mjs';

const envOf = (sdk) => ({ VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) });

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const { sdk, version } of installedSdks('the SDK edge checks')) {
    const on = (what, scene) => check(`sdk agent ${version} (${sdk.name}): ${what}`, () => withChat(sdk, scene));
    await on('an edit reported as a diff shows its old and new text and its file', diffEdit);
    await on('a call first heard of in an update gets its card, finished with its output', updateFirst);
    await on('the context report fills the context meter', usage);
    await on('a plan replaced by a shorter one keeps only the new steps', planShrink);
    await on('commands and mode changed mid-turn lose none of the reply', commandsMode);
    await on('a turn ended at the token limit or in a refusal keeps its reply, says why, and lets the chat go on', otherStops);
    await on('an agent that exits mid-turn leaves its half reply, ends the turn and the next message works', exitMidTurn);
  }

  async function withChat(sdk, scene) {
    const host = await startHost({ agent: 'sdk', env: envOf(sdk) });
    try {
      const opened = await openPage(host);
      const chat = opened.page.getByTestId('chat');
      const send = async (text) => {
        await opened.page.getByTestId('composer-input').fill(text);
        await opened.page.getByTestId('composer-input').press('Enter');
      };
      const idle = () => opened.page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      const shows = (text, what) => waitFor(async () => (await chat.innerText()).includes(text), { ms: 30_000, what });
      await scene({ host, ...opened, chat, send, idle, shows });
      await opened.close();
    } finally {
      await host.stop();
    }
  }

  async function diffEdit({ page, chat, send, idle, shows, assertClean }) {
    await send('scene:diff-edit');
    await shows('Edited', 'the reply after the edit');
    await idle();
    const card = chat.getByTestId('tool-card').first();
    await waitFor(async () => (await card.getAttribute('class')).includes('status-completed'), { what: 'the edit card to complete' });
    await card.locator('summary').click();
    const change = card.getByTestId('tool-change');
    await change.waitFor({ timeout: 5_000 });
    expectEqual((await change.locator('.tool-change-removed').innerText()).trim(), 'the old second line', 'the old text shown');
    expectEqual((await change.locator('.tool-change-added').innerText()).trim(), 'the new second line', 'the new text shown');
    expectEqual((await card.innerText()).includes('/notes.txt'), true, 'the card names the file the edit touched');
    // a reload reads the card back from the saved chat
    await page.reload();
    const again = chat.getByTestId('tool-card').first();
    await again.waitFor({ timeout: 20_000 });
    await again.locator('summary').click();
    expectEqual((await again.getByTestId('tool-change').locator('.tool-change-added').innerText()).trim(), 'the new second line', 'the new text after a reload');
    expectEqual((await again.innerText()).includes('/notes.txt'), true, 'the file named after a reload');
    await assertClean();
  }

  async function updateFirst({ chat, send, idle, shows, assertClean }) {
    await send('scene:update-first');
    await shows('Checked', 'the reply after the checks');
    await idle();
    const cards = chat.getByTestId('tool-card');
    expectEqual(await cards.count(), 1, 'one card for the call');
    const card = cards.first();
    expectEqual((await card.locator('.tool-title').innerText()).trim(), 'Run the checks', 'the title the first update gave');
    expectEqual((await card.getAttribute('class')).includes('status-completed'), true, 'the card finished');
    await card.locator('summary').click();
    expectEqual((await card.innerText()).includes('all 12 passed'), true, 'the output of the last update');
    await assertClean();
  }

  async function usage({ page, send, idle, shows }) {
    await send('scene:usage');
    await shows('Counted', 'the reply after the report');
    await idle();
    const meter = page.getByTestId('context-meter');
    await waitFor(async () => ((await meter.count()) && (await meter.innerText()).includes('27')) || null, {
      what: `the meter at 27 % (shown: ${JSON.stringify((await meter.count()) ? await meter.innerText() : null)})`,
    });
  }

  async function planShrink({ invoke, send, idle, shows }) {
    await send('scene:plan-shrink');
    await shows('Replanned', 'the reply after the plans');
    await idle();
    const [row] = (await invoke('sessions_list')) ?? [];
    await waitFor(async () => JSON.stringify((await invoke('session_plan_chrome_get', { sessionId: row?.id }))?.entries ?? []).includes('Only the fix') || null, {
      what: 'the new plan kept for the chat',
    });
    const entries = (await invoke('session_plan_chrome_get', { sessionId: row?.id }))?.entries ?? [];
    expectEqual(entries.map((e) => e.content), ['Only the fix'], 'only the new plan\'s steps');
  }

  async function commandsMode({ chat, send, idle, shows, assertClean }) {
    await send('scene:commands-mode');
    await shows('After the updates', 'the end of the reply');
    await idle();
    expectEqual((await chat.innerText()).includes('Before the updates. After the updates'), true, 'the reply whole');
    await send('scene:none');
    await shows('Plain reply', 'the next turn');
    await idle();
    await assertClean();
  }

  async function otherStops({ chat, send, idle, shows, assertClean }) {
    for (const [scene, reply, why] of [
      ['stop-max_tokens', 'A reply cut at the limit', 'The reply stopped: the model reached its output limit.'],
      ['stop-refusal', 'A reply the agent refused', 'The agent declined to go on with this request.'],
    ]) {
      await send(`scene:${scene}`);
      await shows(reply, `the reply of ${scene}`);
      await idle();
      await shows(why, `why ${scene} ended the reply`);
    }
    await send('scene:none');
    await shows('Plain reply', 'the next turn');
    await idle();
    const text = await chat.innerText();
    expectEqual(['A reply cut at the limit', 'A reply the agent refused', 'Plain reply'].every((t) => text.includes(t)), true, 'every reply kept');
    expectEqual(text.split('The reply stopped').length - 1, 1, 'an ordinary end marked nothing');
    await assertClean();
  }

  async function exitMidTurn({ host, chat, send, shows, idle }) {
    await send('scene:exit-mid-turn');
    await shows('Half a reply before the exit', 'the half reply');
    await idle();
    expectEqual((await chat.innerText()).includes('Half a reply before the exit'), true, 'the half reply kept');
    await send('scene:none');
    await shows('Plain reply', 'the next turn on a new agent');
    await idle();
    expectEqual(host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'start').length >= 2, true, 'a new agent started');
  }
}
