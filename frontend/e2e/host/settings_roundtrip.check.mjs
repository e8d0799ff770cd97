// Every switch and choice of the Settings panes, against the real host: each is changed as a user
// does, read back from the host through the page's bridge, and shown as set after a reload.
// The agent home starts as a user's machine has it: the agent CLI's own config.toml in ~/.vorrel.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const settings = (key) => async (invoke) => (await invoke('settings_get'))[key];
const view = (command, key) => async (invoke) => (await invoke(command))[key];
const pet = (key) => view('pet_prefs_get', key);
const agentEdit = (key) => view('agent_config_edit_get', key);
const privacy = (key) => view('privacy_config_get', key);

// pane: the settings route; id: the control; flip: a switch turned to the other state than it
// shows, or to: the option of a choice (true for a radio button); read: what the host stores, and
// want: the value stored for a choice (a switch stores its new state, or its opposite when
// inverted); save/confirm: the button the pane needs after the change; flippedLater: a later row
// turns the same key back. `read: null` marks a preference of this page only.
const ROWS = [
  // chosen on the privacy pane itself, the independent data mode makes the agent-home options editable
  { pane: 'runtime/privacy', id: 'session-data-mode-independent', to: true, read: settings('sessionDataMode'), want: 'independent' },
  { pane: 'general/composer', id: 'composer-scope-project', to: true, read: settings('composerPrefsScope'), want: 'project' },
  { pane: 'general/composer', id: 'composer-send-mod_enter', to: true, read: null },
  { pane: 'general/composer', id: 'composer-spellcheck', flip: true, read: null },
  { pane: 'general/composer', id: 'composer-draft-stats', flip: true, read: null },
  { pane: 'general/permissions', id: 'permission-mode-acceptEdits', to: true, read: agentEdit('permissionMode'), want: 'acceptEdits' },
  ...['memoryEnabled', 'subagentsEnabled', 'workflowsEnabled', 'autoWakeEnabled', 'twoPassCompactionEnabled', 'lspToolsEnabled', 'remoteFetch'].map(
    (key) => ({ pane: 'general/agent', id: `agent-option-${key}`, flip: true, read: agentEdit(key) }),
  ),
  { pane: 'general/agent', id: 'agent-option-codebaseIndexing', flip: true, read: agentEdit('codebaseIndexing'), flippedLater: true },
  { pane: 'general/app', id: 'language-select', to: 'en', read: settings('locale'), want: 'en' },
  { pane: 'general/app', id: 'reopen-last-chat-switch', flip: true, read: settings('reopenLastSession') },
  // the agent page's own indexing switch writes the same key: opened anew, it shows the row above
  { pane: 'general/agent', id: 'codebase-indexing-toggle', flip: true, read: view('codebase_indexing_get', 'enabled') },
  { pane: 'general/voice', id: 'voice-keep-agents', flip: true, read: settings('voiceKeepAgentsOnEnd'), save: 'voice-settings-save' },
  { pane: 'general/voice', id: 'voice-auto-send', flip: true, read: settings('voiceDictationAutoSend'), save: 'voice-settings-save' },
  { pane: 'general/voice', id: 'voice-stt-engine', to: 'custom', read: settings('sttEngine'), want: 'custom', save: 'voice-settings-save' },
  { pane: 'appearance/theme', id: 'skin-source-enabled', flip: true, read: async (invoke) => (await invoke('skin_sources_list')).find((s) => s.official)?.enabled },
  { pane: 'appearance/interface', id: 'font-family', to: 'DejaVu Serif', read: null },
  { pane: 'pet/look', id: 'pet-enabled', flip: true, read: pet('enabled') },
  { pane: 'pet/look', id: 'pet-shape', to: 'cloud', read: pet('shape'), want: 'cloud' },
  { pane: 'pet/look', id: 'pet-color', to: 'violet', read: pet('color'), want: 'violet' },
  { pane: 'pet/look', id: 'pet-eye-color', to: 'cyan', read: pet('eyeColor'), want: 'cyan' },
  { pane: 'pet/look', id: 'pet-expression', to: 'curieux', read: pet('expression'), want: 'curieux' },
  { pane: 'pet/look', id: 'pet-size', to: '160', read: pet('sizePx'), want: 160 },
  { pane: 'pet/bubbles', id: 'pet-bubbles-enabled', flip: true, read: pet('bubblesEnabled') },
  { pane: 'pet/bubbles', id: 'pet-progress-bar', flip: true, read: pet('progressBarEnabled') },
  { pane: 'pet/bubbles', id: 'pet-bubble-shape', to: 'ticket', read: pet('bubbleShape'), want: 'ticket' },
  { pane: 'pet/bubbles', id: 'pet-bubble-style', to: 'paper', read: pet('bubbleStyle'), want: 'paper' },
  { pane: 'extensions/skills', id: 'skills-external', flip: true, read: async (invoke) => (await invoke('skills_list')).discoverExternal?.appPref },
  { pane: 'runtime/network', id: 'network-mode-none', to: true, read: settings('proxyMode'), want: 'none', save: 'network-save' },
  { pane: 'runtime/tools', id: 'models-slot-webSearch', to: 'vorrel-4.6', read: async (invoke) => (await invoke('models_aux_get')).slots.webSearch, want: 'vorrel-4.6', save: 'models-save' },
  ...['telemetry', 'traceUpload', 'mixpanelEnabled', 'disableCodebaseUpload', 'disableWorkspaceTeleport'].map(
    (key) => ({ pane: 'runtime/privacy', id: `privacy-${key}`, flip: true, read: privacy(key) }),
  ),
  { pane: 'remote_im/im', id: 'remote-im-yolo', flip: true, read: view('remote_im_bridge_status', 'allowRemoteYolo'), confirm: 'Turn on' },
  { pane: 'remote_im/mirror', id: 'mirror-allow-lan', flip: true, read: view('mirror_status', 'allowLan') },
  { pane: 'remote_im/mirror', id: 'mirror-write-access', flip: true, read: view('mirror_status', 'readOnly'), inverted: true },
  { pane: 'shortcuts', id: 'shortcuts-cross-scope', flip: true, read: null },
];

async function go(page, pane) {
  await page.evaluate((h) => {
    window.location.hash = h;
  }, `#/settings/${pane}`);
  await page.locator(`[data-testid="settings-page-${pane.replace('/', '-')}"]`).first().waitFor();
}

// The state a control shows: checked for a switch or radio button, the value of a choice.
async function shownState(control) {
  const tag = await control.evaluate((el) => el.tagName);
  return tag === 'SELECT' ? control.inputValue() : control.isChecked();
}

async function enabled(control, what) {
  await control.waitFor();
  const end = Date.now() + 15_000;
  while (!(await control.isEnabled())) {
    if (Date.now() > end) throw new Error(`${what} stays disabled`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('settings: every switch and choice is stored as shown, and shown as stored after a reload', async () => {
    const host = await startHost({
      prepare: ({ home, dataRoot }) => {
        mkdirSync(join(home, '.vorrel'), { recursive: true });
        writeFileSync(join(home, '.vorrel', 'config.toml'), 'model = "vorrel-4.6"\n\n[features]\ntelemetry = true\n');
        // The app's own agent home holds what an agent start writes there from the settings: a
        // start while a row is changed then rewrites nothing, so no switch moves under the click
        // (a key left unset shows off, and the start would write the settings' "on").
        mkdirSync(join(dataRoot, 'agent-home'), { recursive: true });
        writeFileSync(
          join(dataRoot, 'agent-home', 'config.toml'),
          'workflows_enabled = true\nauto_wake_enabled = false\ntwo_pass_compaction_enabled = false\n\n' +
            '[subagents]\nenabled = true\n\n[memory]\nenabled = false\n\n[features]\nauto_wake = false\n',
        );
      },
    });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();

      // In the shared data mode the pane shows the CLI's own file, read-only, and says how to edit.
      await go(page, 'runtime/privacy');
      const pane = page.getByTestId('privacy-section');
      await pane.getByText('Switch the session data mode to independent to edit them.').waitFor();
      await waitFor(() => pane.getByTestId('privacy-telemetry').isChecked(), { what: 'the CLI file’s telemetry shown' });
      expectEqual(await pane.getByTestId('privacy-traceUpload').isDisabled(), true, 'read-only in the shared mode');

      const chosen = new Map();
      for (const row of ROWS) {
        const what = `${row.pane} › ${row.id}`;
        await go(page, row.pane);
        const control = page.getByTestId(row.id).first();
        await enabled(control, what);
        // A pane opened anew shows what it had until the host's answer lands (a key an earlier
        // row changed, on another pane, among them): a switch is read once it shows what the
        // host stores.
        if (row.flip && row.read) {
          let stored;
          const settled = await waitFor(async () => {
            stored = await row.read(invoke);
            return typeof stored !== 'boolean' || (await control.isChecked()) === (stored !== Boolean(row.inverted));
          }, { ms: 20_000 }).catch(() => false);
          if (!settled) throw new Error(`${what}: shows ${JSON.stringify(await control.isChecked())} while the host stores ${JSON.stringify(stored)}`);
        }
        const to = row.flip ? !(await control.isChecked()) : row.to;
        chosen.set(row, to);
        if (typeof to === 'string') await control.selectOption(to);
        else if ((await control.isChecked()) === to) throw new Error(`${what} already shows ${to}: the row changes nothing`);
        else await control.click();
        if (row.confirm) await page.getByTestId('confirm-dialog').getByRole('button', { name: row.confirm }).click();
        if (row.save) await page.getByTestId(row.save).click();
        if (!row.read) continue;
        const want = row.flip ? to !== Boolean(row.inverted) : row.want;
        let stored;
        const kept = await waitFor(async () => JSON.stringify((stored = await row.read(invoke))) === JSON.stringify(want), { ms: 20_000 }).catch(() => false);
        if (!kept) throw new Error(`${what}: set to ${JSON.stringify(to)}, the host stores ${JSON.stringify(stored)} instead of ${JSON.stringify(want)}`);
        // The pane may read its values back once the host has answered: the next row starts
        // once this control shows its new state again.
        const showing = await waitFor(async () => (await shownState(control)) === to, { ms: 20_000 }).catch(() => false);
        if (!showing) throw new Error(`${what}: the host stores ${JSON.stringify(want)}, the pane shows ${JSON.stringify(await shownState(control))}`);
      }
      await go(page, 'runtime/privacy');
      await shot(page, 'settings-roundtrip-privacy');

      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      // every row is looked at, so that one failure names all the controls that lost their state
      const lost = [];
      for (const row of ROWS) {
        await go(page, row.pane);
        const control = page.getByTestId(row.id).first();
        const want = row.flippedLater ? !chosen.get(row) : chosen.get(row);
        const shown = await waitFor(async () => (await shownState(control)) === want, { what: 'the state' }).catch(() => false);
        if (!shown) lost.push(`${row.pane} › ${row.id} (set to ${JSON.stringify(want)}, shows ${JSON.stringify(await shownState(control))}; the host has ${row.read ? JSON.stringify(await row.read(invoke)) : 'no record'})`);
      }
      expectEqual(lost, [], 'the controls shown as set after a reload');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
