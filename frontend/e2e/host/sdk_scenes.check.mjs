// The chat road against a second agent on the public ACP SDK (tests/peers/sdk_scenes_agent.mjs),
// for what real agents do beyond the plain road of sdk_agent.check.mjs. Here: two tools that run
// side by side and each ask for permission before either is answered. The agent waits for both
// answers, so the page must put both requests to the user, one after the other, and the host must
// take the answer to the earlier one although the newer one holds the chat's gate.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const SDK = '@agentclientprotocol/sdk';
const sdks = [
  { name: 'pinned', dir: '', modules: join(repo, 'tests/peers/node_modules', SDK) },
  { name: 'latest', dir: join(repo, 'tests/peers/sdk-latest'), modules: join(repo, 'tests/peers/sdk-latest/node_modules', SDK) },
];
const versionOf = (modules) => JSON.parse(readFileSync(join(modules, 'package.json'), 'utf8')).version;
const answers = (host) => host.transcript().filter((r) => r.program === 'sdk-scenes' && r.event === 'permission_answer');

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  for (const sdk of sdks) {
    if (!existsSync(sdk.modules)) {
      console.log(`skip - the SDK scene checks on the ${sdk.name} SDK (no ${sdk.modules}; scripts/bootstrap installs it)`);
      continue;
    }
    const version = versionOf(sdk.modules);
    await check(`sdk agent ${version} (${sdk.name}): two permission requests at once are both put to the user`, () => twoAtOnce(sdk));
  }

  async function twoAtOnce(sdk) {
    const env = { VORREL_PEER_AGENT: 'sdk_scenes_agent.mjs', ...(sdk.dir ? { VORREL_PEER_SDK_DIR: sdk.dir } : {}) };
    const host = await startHost({ agent: 'sdk', env });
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

      await waitFor(async () => (await chat.innerText()).includes('Answers: yes, no'), { ms: 30_000, what: 'the reply after both answers' });
      await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
      expectEqual(
        answers(host).map((a) => `${a.tool}:${a.outcome.optionId ?? a.outcome.outcome}`).sort(),
        ['edit-1:yes', 'edit-2:no'],
        'each request reached the agent with its own answer',
      );
      expectEqual(await bar.count(), 0, 'no bar left once both are answered');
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
