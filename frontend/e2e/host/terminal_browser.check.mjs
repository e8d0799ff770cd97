// Terminal tabs and the side browser against the real host: a terminal tab runs the user's bash
// on a real pseudo-terminal and follows the panel's size.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

/** A trusted project with one chat, so that the chat pane (and its terminal) shows. */
function seedChat(host) {
  const dir = join(host.base, 'work');
  mkdirSync(dir, { recursive: true });
  const project = { id: 'p-work', name: 'work', path: dir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-term', projectId: 'p-work', title: 'Terminal chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-term'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-term', 'messages.json'), '[]');
  host.work = dir;
}

const screenText = (page) => page.getByTestId('terminal-screen').locator('.xterm-rows').innerText();

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('a terminal tab runs bash in the project, shows its output and follows the panel size', async () => {
    const host = await startHost({ prepare: seedChat, env: { SHELL: '/bin/bash', PS1: '$ ' } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Terminal chat' }).click();
      await page.getByTestId('terminal-new').click();
      const screen = page.getByTestId('terminal-screen');
      await screen.locator('.xterm-rows').waitFor();
      await screen.click();
      await page.keyboard.type('echo hi-$((20+1)) in $PWD');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await screenText(page)).includes(`hi-21 in ${host.work}`), { what: 'the echoed line' });

      const before = await page.getByTestId('terminal-body').boundingBox();
      const grip = await page.getByTestId('terminal-grip').boundingBox();
      await page.mouse.move(grip.x + 40, grip.y + grip.height / 2);
      await page.mouse.down();
      await page.mouse.move(grip.x + 40, grip.y - 160, { steps: 8 });
      await page.mouse.up();
      const after = await page.getByTestId('terminal-body').boundingBox();
      if (after.height < before.height + 100) throw new Error(`the panel did not grow: ${before.height} -> ${after.height}`);
      const rows = async () => screen.locator('.xterm-rows > div').count();
      await waitFor(async () => (await rows()) > 14, { what: 'the terminal refitted' });
      const expected = await rows();
      await screen.click();
      await page.keyboard.type('echo "size=$(stty size)"');
      await page.keyboard.press('Enter');
      await waitFor(async () => new RegExp(`size=${expected} \\d+`).test(await screenText(page)), {
        what: `stty size with ${expected} rows`,
      });
      const stored = await page.evaluate(() => localStorage.getItem('vorrel.bottomTerminal.height'));
      expectEqual(Number(stored) >= after.height - 2, true, 'the kept panel height');
      await shot(page, 'terminal-tab');

      await page.keyboard.type('exit 4');
      await page.keyboard.press('Enter');
      await page.getByTestId('terminal-ended').getByText('(exited 4)').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
