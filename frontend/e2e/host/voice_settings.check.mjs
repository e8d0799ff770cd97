// The Voice pane against the real host, as a user who set it up earlier: it shows the voice and
// the speech-to-text fields the host stores, and a Save after changing one switch keeps every
// other field as the user had it (none comes back as its default).
const MINE = {
  voiceId: 'ara',
  voiceKeepAgentsOnEnd: false,
  voiceDictationAutoSend: true,
  sttEngine: 'custom',
  sttCustomBaseUrl: 'http://127.0.0.1:9/v1',
  sttCustomModel: 'whisper-mine',
  sttCustomLanguage: 'de',
  sttZhScript: 'traditional',
};

// The field of each stored key, and how the pane shows the stored value.
const FIELDS = [
  ['voiceId', 'voice-id', 'ara'],
  ['voiceKeepAgentsOnEnd', 'voice-keep-agents', false],
  ['sttEngine', 'voice-stt-engine', 'custom'],
  ['sttCustomBaseUrl', 'voice-stt-base-url', 'http://127.0.0.1:9/v1'],
  ['sttCustomModel', 'voice-stt-model', 'whisper-mine'],
  ['sttCustomLanguage', 'voice-stt-language', 'de'],
  ['sttZhScript', 'voice-stt-script', 'traditional'],
];

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('voice: the pane shows the stored voice and fields, and Save keeps them', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await invoke('settings_set', { settings: { ...(await invoke('settings_get')), ...MINE } });
      await page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
      const pane = page.getByTestId('settings-page-general-voice');
      const shown = async () => {
        const out = {};
        for (const [key, id] of FIELDS) {
          const control = pane.getByTestId(id);
          const type = await control.evaluate((el) => (el.tagName === 'INPUT' ? el.type : el.tagName));
          out[key] = type === 'checkbox' ? await control.isChecked() : await control.inputValue();
        }
        return out;
      };
      const want = Object.fromEntries(FIELDS.map(([key, , value]) => [key, value]));
      let seen;
      const ok = await waitFor(async () => JSON.stringify((seen = await shown())) === JSON.stringify(want), { ms: 15_000 }).catch(() => false);
      expectEqual(ok ? want : seen, want, 'the pane shows what the host stores');

      // One switch changed, then Save: the host keeps every other field of the user's.
      await pane.getByTestId('voice-auto-send').click();
      await pane.getByTestId('voice-settings-save').click();
      const stored = await waitFor(async () => {
        const s = await invoke('settings_get');
        return s.voiceDictationAutoSend === false ? s : null;
      }, { ms: 15_000, what: 'the saved switch' });
      expectEqual(
        Object.fromEntries(Object.keys(MINE).map((key) => [key, stored[key]])),
        { ...MINE, voiceDictationAutoSend: false },
        'the voice settings after Save',
      );
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
