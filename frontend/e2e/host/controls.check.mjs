// Controls of the page for host commands, against the real host with the stand-in agent: the
// chat menu's rewind and export.

async function sendAndWait(page, waitFor, text) {
  await page.getByTestId('composer-input').fill(text);
  await page.getByTestId('composer-input').press('Enter');
  await waitFor(async () => (await page.getByTestId('chat').innerText()).includes(`You said: ${text}`), { ms: 20_000, what: `reply to ${text}` });
  await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 20_000 });
}

async function openMenu(page, id) {
  const row = page.locator(`[data-session-id="${id}"]`);
  await row.hover();
  await row.locator('.session-menu-button').click();
  return row;
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('controls: the chat menu rewinds to a prompt, drops the last message and exports the chat', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      for (const text of ['first prompt', 'second prompt', 'third prompt']) await sendAndWait(page, waitFor, text);
      const [chat] = await waitFor(async () => {
        const rows = await invoke('sessions_list');
        return rows.length === 1 && rows;
      }, { what: 'the chat listed' });
      const userCount = async () => (await invoke('session_messages', { id: chat.id })).filter((m) => m.role === 'user').length;
      expectEqual(await userCount(), 3, 'three prompts stored');

      // drop the last message: asks first, then the third prompt is gone
      let row = await openMenu(page, chat.id);
      await row.getByTestId('session-rewind').click();
      const dialog = page.getByTestId('rewind-dialog');
      await waitFor(async () => (await dialog.getByTestId('rewind-point').allTextContents()).join('|') === 'first prompt|second prompt|third prompt', {
        what: 'rewind points',
      });
      await shot(page, 'rewind-dialog');
      await dialog.getByTestId('rewind-drop-last').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
      expectEqual(await userCount(), 3, 'cancel keeps the chat');
      await dialog.getByTestId('rewind-drop-last').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Drop it' }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await userCount()) === 2, { what: 'last prompt dropped' });
      await waitFor(async () => !(await page.getByTestId('chat').innerText()).includes('third prompt'), { what: 'the view shows the cut chat' });

      // rewind to before the second prompt
      row = await openMenu(page, chat.id);
      await row.getByTestId('session-rewind').click();
      await dialog.getByTestId('rewind-point').filter({ hasText: 'second prompt' }).click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Rewind' }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitFor(async () => (await userCount()) === 1, { what: 'rewound to the first prompt' });
      await waitFor(async () => {
        const text = await page.getByTestId('chat').innerText();
        return text.includes('first prompt') && !text.includes('second prompt');
      }, { what: 'the view shows the rewound chat' });

      // export: a Markdown file with the chat
      row = await openMenu(page, chat.id);
      const [download] = await Promise.all([page.waitForEvent('download'), row.getByTestId('session-export').click()]);
      expectEqual(download.suggestedFilename().endsWith('.md'), true, 'markdown file name');
      const path = await download.path();
      const { readFileSync } = await import('node:fs');
      const text = readFileSync(path, 'utf8');
      expectEqual(text.includes('## You') && text.includes('first prompt') && !text.includes('second prompt'), true, `exported text:\n${text}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
