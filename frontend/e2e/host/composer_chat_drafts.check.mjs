// The composer's draft of each chat against the real host, tried as a user would: a file pasted
// into one chat's message box stays with that chat when another chat is shown and goes out only
// with that chat's message; the draft of a chat deleted from its menu and of a project removed
// from the list goes from the page's store, and the drafts of the chats that are left stay, also
// of a chat not opened.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { rgbPng } from './png.mjs';

const NOW = '2026-03-01T10:00:00Z';
const WIDE = { width: 1440, height: 900 };
const ids = {
  alpha: '7a1d2c3e-4b5f-4c6d-8e9f-000000000001',
  beta: '7a1d2c3e-4b5f-4c6d-8e9f-000000000002',
  gamma: '7a1d2c3e-4b5f-4c6d-8e9f-000000000003',
};
const WORDS = { alpha: 'lighthouse', beta: 'harbour', gamma: 'island' };
const SESSION_DRAFTS = 'vorrel.composerSessionDrafts';
const PROJECT_DRAFTS = 'vorrel.composerProjectDrafts';

/** Two projects; Alpha and Beta chats in the first, Gamma in the second, one exchange each. */
function seed(host) {
  const projects = ['north', 'south'].map((name) => {
    const path = join(host.base, 'work', name);
    mkdirSync(path, { recursive: true });
    return { id: `p-${name}`, name, path, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify(projects, null, 2));
  const rows = Object.entries(ids).map(([key, id]) => ({
    id, projectId: key === 'gamma' ? 'p-south' : 'p-north', title: `${key[0].toUpperCase()}${key.slice(1)} chat`,
    agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  }));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  rows.forEach((row, i) => {
    const word = Object.values(WORDS)[i];
    mkdirSync(join(host.dataRoot, 'sessions', row.id), { recursive: true });
    const messages = [
      { id: `u-${i}`, role: 'user', content: `Tell me about the ${word}`, createdAt: NOW },
      { id: `a-${i}`, role: 'assistant', content: `The ${word} is old.`, createdAt: NOW },
    ];
    writeFileSync(join(host.dataRoot, 'sessions', row.id, 'messages.json'), JSON.stringify(messages));
  });
}

function prompts(host) {
  return host
    .transcript()
    .filter((r) => r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => (r.message.params?.prompt ?? []).filter((b) => b?.type === 'text').map((b) => b.text).join(''));
}

const row = (page, key) => page.locator(`[data-session-id="${ids[key]}"]`);

async function open(page, key) {
  await row(page, key).locator('.session-item').click();
  await page.getByText(`The ${WORDS[key]} is old.`).first().waitFor({ timeout: 5000 });
}

/** Pastes a small PNG into the message box, as a screenshot from the clipboard. */
async function pastePicture(page, name) {
  await page.getByTestId('composer-input').click();
  await page.evaluate(
    ([data, fileName]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], fileName, { type: 'image/png' }));
      const input = document.querySelector('[data-testid="composer-input"]');
      input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    [[...rgbPng(32, 16, (x, y) => [x * 8, y * 16, 90])], name],
  );
}

const storedKeys = (page, key) => page.evaluate((k) => Object.keys(JSON.parse(localStorage.getItem(k) ?? '{}')).sort(), key);

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('drafts: a pasted file stays with its chat and goes out only with its message', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      const chips = page.getByTestId('attachment-chip');
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      await open(page, 'alpha');
      await pastePicture(page, 'Alpha shot.png');
      await chips.getByText(/Alpha_shot\.png$/).waitFor();
      await open(page, 'beta');
      expectEqual(await chips.count(), 0, "files in the other chat's message box");
      await open(page, 'alpha');
      await chips.getByText(/Alpha_shot\.png$/).waitFor();
      expectEqual(await chips.count(), 1, 'files back in the first chat');

      await open(page, 'beta');
      await input.fill('a question for beta');
      await input.press('Enter');
      const forBeta = await waitFor(() => prompts(host).find((p) => p.includes('a question for beta')), { ms: 30_000, what: "beta's prompt" });
      expectEqual(forBeta.split('\n').filter((l) => l.startsWith('@')), [], "the files named in beta's prompt");

      await open(page, 'alpha');
      expectEqual(await chips.count(), 1, 'the first chat keeps its file after the other sent');
      await input.fill('what is in this picture?');
      await input.press('Enter');
      const forAlpha = await waitFor(() => prompts(host).find((p) => p.includes('what is in this picture?')), { ms: 30_000, what: "alpha's prompt" });
      const named = forAlpha.split('\n').filter((l) => l.startsWith('@'));
      expectEqual(named.length === 1 && /Alpha_shot\.png$/.test(named[0]), true, `the file named in alpha's prompt: ${JSON.stringify(forAlpha)}`);
      await chips.first().waitFor({ state: 'detached' });
      await open(page, 'beta');
      expectEqual(await chips.count(), 0, 'files in beta after alpha sent');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("drafts: a deleted chat's draft and a removed project's draft go, the others stay", async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: WIDE });
      const input = page.getByTestId('composer-input');
      await input.waitFor();
      // Gamma is never opened on this page; a new chat of the south project had a draft as well
      await page.evaluate(
        ([sessionKey, projectKey, gamma]) => {
          localStorage.setItem(sessionKey, JSON.stringify({ [gamma]: 'for gamma, written on another day' }));
          localStorage.setItem(projectKey, JSON.stringify({ 'p-south': 'a new chat in south', '': 'a new chat' }));
        },
        [SESSION_DRAFTS, PROJECT_DRAFTS, ids.gamma],
      );
      await page.reload();
      await input.waitFor({ timeout: 30_000 });
      await open(page, 'alpha');
      await input.fill('for alpha');
      await open(page, 'beta');
      await input.fill('for beta');
      expectEqual(await storedKeys(page, SESSION_DRAFTS), [ids.alpha, ids.beta, ids.gamma].sort(), 'the drafts kept');

      await open(page, 'alpha');
      await row(page, 'beta').hover();
      await row(page, 'beta').getByRole('button', { name: 'Session actions' }).click();
      await row(page, 'beta').getByRole('menuitem', { name: 'Delete' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
      await row(page, 'beta').waitFor({ state: 'detached' });
      await waitFor(async () => (await storedKeys(page, SESSION_DRAFTS)).length === 2, { what: "the deleted chat's draft to go" });
      expectEqual(await storedKeys(page, SESSION_DRAFTS), [ids.alpha, ids.gamma].sort(), 'the drafts left');
      expectEqual(await input.inputValue(), 'for alpha', "the shown chat's draft");

      await page.getByRole('button', { name: 'Project menu of south' }).click();
      await page.getByTestId('project-remove').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Remove' }).click();
      await waitFor(async () => (await storedKeys(page, PROJECT_DRAFTS)).length === 1, { what: "the removed project's draft to go" });
      expectEqual(await storedKeys(page, PROJECT_DRAFTS), [''], 'the new-chat drafts left');
      expectEqual(await storedKeys(page, SESSION_DRAFTS), [ids.alpha, ids.gamma].sort(), "the chats' drafts after the project went");

      await page.reload();
      await input.waitFor({ timeout: 30_000 });
      await open(page, 'alpha');
      expectEqual(await input.inputValue(), 'for alpha', 'the draft after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
