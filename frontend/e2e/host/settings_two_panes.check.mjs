// Two windows on one host, each with a settings pane open: the Voice pane read the settings when
// it opened, then the other window turned "reopen the last chat" on, then the Voice pane saved.
// Each save sends only what its pane changed, so after a reload both changes are there.
export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('settings: two panes saving different settings both keep their change', async () => {
    const host = await startHost();
    try {
      const voice = await openPage(host);
      const app = await openPage(host);
      const before = await voice.invoke('settings_get');
      if (before.reopenLastSession === true || before.voiceDictationAutoSend === true) {
        throw new Error('the fresh host already has the switches on');
      }

      // The Voice pane opens and reads the settings.
      await voice.page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
      const voicePane = voice.page.getByTestId('settings-page-general-voice');
      await voicePane.getByTestId('voice-auto-send').waitFor();
      await waitFor(async () => (await voicePane.getByTestId('voice-id').inputValue()) !== '', { ms: 15_000, what: 'the voice pane read' });

      // The other window changes another setting and saves it.
      await app.page.evaluate(() => (window.location.hash = '#/settings/general/app'));
      const reopen = app.page.getByTestId('reopen-last-chat-switch');
      await waitFor(() => reopen.isEnabled(), { ms: 15_000, what: 'the reopen switch' });
      await reopen.click();
      await waitFor(async () => (await app.invoke('settings_get')).reopenLastSession === true, { ms: 15_000, what: 'the reopen switch saved' });

      // The Voice pane, still on what it read before, saves its own change.
      await voicePane.getByTestId('voice-auto-send').click();
      await voicePane.getByTestId('voice-settings-save').click();
      await waitFor(async () => (await voice.invoke('settings_get')).voiceDictationAutoSend === true, { ms: 15_000, what: 'the voice save' });

      // After a reload both panes show both changes.
      await voice.page.reload();
      await voice.page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
      await voicePane.getByTestId('voice-auto-send').waitFor();
      await waitFor(() => voicePane.getByTestId('voice-auto-send').isChecked(), { ms: 15_000, what: 'auto-send after reload' }).catch(() => undefined);
      await app.page.reload();
      await app.page.evaluate(() => (window.location.hash = '#/settings/general/app'));
      await waitFor(() => reopen.isEnabled(), { ms: 15_000, what: 'the reopen switch after reload' });
      expectEqual(
        { autoSend: await voicePane.getByTestId('voice-auto-send').isChecked(), reopen: await reopen.isChecked() },
        { autoSend: true, reopen: true },
        'both changes after a reload',
      );
      const stored = await voice.invoke('settings_get');
      expectEqual(
        { voiceDictationAutoSend: stored.voiceDictationAutoSend, reopenLastSession: stored.reopenLastSession },
        { voiceDictationAutoSend: true, reopenLastSession: true },
        'the stored settings',
      );
      await voice.assertClean();
      await app.assertClean();
      await voice.close();
      await app.close();
    } finally {
      await host.stop();
    }
  });
}
