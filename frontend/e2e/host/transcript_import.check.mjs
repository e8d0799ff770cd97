// Importing a transcript when its messages cannot be written (a disk that fills up): the user
// reads why in the dialog, in English and in German, and no empty chat is left behind; a
// transcript that fits still imports afterwards.

// The host may write no file over 4 MiB; the long reply needs more than that in the journal.
const LIMIT_KIB = 4096;
const longReply = 'x'.repeat(6 * 1024 * 1024);

async function openImport(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.getByTestId('sidebar-cli-sessions').click();
  const dialog = page.getByTestId('cli-sessions-dialog');
  await dialog.waitFor();
  return dialog;
}

function pick(dialog, name, text) {
  return dialog.getByTestId('transcript-file-input').setInputFiles({
    name,
    mimeType: 'text/markdown',
    buffer: Buffer.from(text),
  });
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  const cases = [
    { language: 'English', settings: {}, locale: 'en-US', failed: 'The transcript could not be imported:' },
    { language: 'German', settings: { locale: 'de' }, locale: 'de-DE', failed: 'Das Transkript konnte nicht importiert werden:' },
  ];
  for (const c of cases) {
    await check(`transcript: an import whose messages cannot be saved says why and leaves no chat (${c.language})`, async () => {
      const host = await startHost({ settings: c.settings, fileSizeLimitKiB: LIMIT_KIB });
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { locale: c.locale });
        const dialog = await openImport(page);
        await pick(dialog, 'long talk.md', `## User\n\nsummarise this\n\n## Assistant\n\n${longReply}\n`);
        const shown = await waitFor(async () => {
          const text = await dialog.innerText();
          return text.includes(c.failed) && text;
        }, { ms: 20_000, what: 'the failure shown in the dialog' });
        expectEqual(/write temp: /.test(shown), true, `the reason is named: ${shown.slice(0, 300)}`);
        await shot(page, `transcript-import-failed-${c.language.toLowerCase()}`);
        expectEqual((await invoke('sessions_list')).length, 0, 'no chat left behind');
        expectEqual(await page.locator('[data-session-id]').count(), 0, 'the sidebar lists no chat');

        await pick(dialog, 'short talk.md', '## User\n\nhow do I list files?\n\n## Assistant\n\nUse ls.\n');
        const [chat] = await waitFor(async () => {
          const rows = await invoke('sessions_list');
          return rows.length === 1 && rows;
        }, { what: 'the fitting transcript imported' });
        expectEqual(chat.title, 'short talk', 'titled after the file');
        await waitFor(async () => (await page.getByTestId('chat').innerText()).includes('Use ls.'), { what: 'the imported chat shown' });
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }
}
