// Voice against the real host, tried as a new user would: the composer's microphone turns the
// fake microphone's clip into the fake speech service's text in the draft; Live voice talks to
// the fake realtime endpoint (audio goes up, both sides and a tool row come down), a tool can be
// tried by hand, Stop ends the call; the Voice tab shows dictation available and a test result.
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakes, launchWithMicrophone, startFake, writeToneWav } from './voice_fakes.mjs';


function jsonLines(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

export default async function ({ check, startHost, expectEqual, waitFor, shot }) {
  await check('voice: dictation fills the draft, live voice talks and runs a tool, the Voice tab tests dictation', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-voice-e2e-'));
    const wav = join(base, 'tone.wav');
    writeToneWav(wav);
    const caDir = join(base, 'ca');
    const sttLog = join(base, 'stt.log');
    const rtLog = join(base, 'realtime.log');
    const stt = await startFake([
      join(fakes, 'serve.py'), '--tls', '--ca-out', caDir, '--log', sttLog,
      '--routes-json', JSON.stringify([{ path: '/v1/stt', json: { text: 'hello from the fake microphone', language: 'en', duration: 3 } }]),
    ]);
    const call = { name: 'list_sessions', call_id: 'call-1', arguments: '{}' };
    const realtime = await startFake([
      join(fakes, 'fake_realtime.py'), '--ca-out', caDir, '--log', rtLog,
      '--script', JSON.stringify({
        bearer: 'sk-e2e-voice',
        steps: [
          { waitFor: 'session.update' },
          { waitFor: 'input_audio_buffer.append', count: 3 },
          { text: { type: 'conversation.item.input_audio_transcription.completed', transcript: 'which sessions do I have' } },
          { text: { type: 'response.output_text.done', text: 'Let me look.' } },
          { text: { type: 'response.function_call_arguments.done', ...call } },
          { waitFor: 'response.create' },
          { sleep: 60 },
        ],
      }),
    ]);
    // The realtime fake listens on its own port; the speech service on another. The host reaches
    // both through one API host, so the realtime check runs after the dictation checks with the
    // host restarted onto the realtime port.
    const browser = await launchWithMicrophone({ wav, args: ['--autoplay-policy=no-user-gesture-required'] });
    const openPage = async (host) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' });
      await context.grantPermissions(['microphone'], { origin: new URL(host.url).origin });
      const page = await context.newPage();
      const problems = [];
      page.on('pageerror', (error) => problems.push(error.message));
      await page.goto(host.url);
      await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
      const invoke = (command, args = {}) => page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, args]);
      return { page, invoke, problems, close: () => context.close() };
    };
    const env = (port) => ({ VORREL_APP_API_HOST: `127.0.0.1:${port}`, VORREL_APP_VOICE_CA_FILE: stt.ready.ca });
    try {
      // Dictation and the Voice tab, against the speech service.
      let host = await startHost({ env: env(stt.ready.port) });
      try {
        const { page, invoke, problems, close } = await openPage(host);
        await invoke('secrets_set', { officialApiKey: 'sk-e2e-voice' });
        await page.reload();
        await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
        const mic = page.getByTestId('composer-mic');
        await mic.waitFor();
        await waitFor(async () => await mic.isEnabled(), { what: 'the microphone to be available' });
        await mic.click();
        await waitFor(async () => (await mic.getAttribute('data-phase')) === 'recording', { what: 'recording' });
        await page.waitForTimeout(1200);
        await mic.click();
        await waitFor(async () => (await page.getByTestId('composer-input').inputValue()) === 'hello from the fake microphone', {
          ms: 15_000,
          what: 'the transcript in the draft',
        });
        const upload = jsonLines(sttLog).find((r) => r.path === '/v1/stt');
        expectEqual(upload?.headers?.authorization, 'Bearer sk-e2e-voice', 'the speech service got the key');

        await page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
        const section = page.getByTestId('settings-page-general-voice');
        await waitFor(async () => (await section.getByTestId('voice-status').getAttribute('data-available')) === 'true', {
          what: 'dictation shown available',
        });
        await section.getByTestId('voice-stt-test').click();
        const result = section.getByTestId('voice-stt-test-result');
        await result.waitFor({ timeout: 20_000 });
        const text = await result.textContent();
        if (!text.includes('hello from the fake microphone') || !text.includes('en') || !text.includes('3.0')) {
          throw new Error(`the test result shows text, language and duration: ${text}`);
        }
        await shot(page, 'voice-settings');
        if (problems.length) throw new Error(`page errors: ${problems.join('\n')}`);
        await close();
      } finally {
        await host.stop();
      }

      // Live voice against the realtime endpoint.
      host = await startHost({ env: env(realtime.ready.port) });
      try {
        const { page, invoke, problems, close } = await openPage(host);
        await invoke('secrets_set', { officialApiKey: 'sk-e2e-voice' });
        await page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
        const panel = page.getByTestId('voice-panel');
        await panel.getByTestId('voice-start').click();
        await waitFor(async () => (await panel.getByTestId('voice-phase').getAttribute('data-mode')) === 'live', { what: 'a live call' });
        await panel.locator('[data-testid="voice-transcript-row"][data-role="user"]').waitFor({ timeout: 20_000 });
        await panel.locator('[data-testid="voice-transcript-row"][data-role="assistant"]').waitFor();
        await panel.locator('[data-testid="voice-tool-row"][data-name="list_sessions"]').first().waitFor();
        // the tool's result (its "voice://tool_result") shows beside its row
        const answered = panel.locator('[data-testid="voice-tool-row"][data-name="list_sessions"] [data-testid="voice-tool-row-result"]').first();
        await answered.waitFor({ timeout: 20_000 });
        expectEqual((await answered.textContent()).startsWith('{"sessions":'), true, 'the listed sessions beside the tool');
        const appends = jsonLines(rtLog).filter((r) => r.type === 'input_audio_buffer.append');
        const loud = appends.some((r) => {
          const pcm = Buffer.from(JSON.parse(r.text).audio, 'base64');
          for (let i = 0; i + 1 < pcm.length; i += 2) if (Math.abs(pcm.readInt16LE(i)) > 500) return true;
          return false;
        });
        if (!loud) {
          const shown = await panel.getByTestId('voice-error').allTextContents();
          throw new Error(`the microphone's audio reached the endpoint (${appends.length} appends, all silent; errors: ${shown.join(' | ')})`);
        }

        await panel.getByTestId('voice-tool-name').selectOption('list_sessions');
        await panel.getByTestId('voice-tool-run').click();
        const tried = await panel.getByTestId('voice-tool-result').textContent({ timeout: 10_000 });
        expectEqual(Object.keys(JSON.parse(tried)), ['sessions'], 'the tried tool lists sessions');

        await shot(page, 'voice-live');
        await panel.getByTestId('voice-stop').click();
        await waitFor(async () => (await panel.getByTestId('voice-phase').getAttribute('data-phase')) === 'idle', { what: 'idle after Stop' });
        await waitFor(async () => jsonLines(rtLog).some((r) => r.type === 'close'), { what: 'the link closed' });
        if (problems.length) throw new Error(`page errors: ${problems.join('\n')}`);
        await close();
      } finally {
        await host.stop();
      }
    } finally {
      await browser.close();
      stt.stop();
      realtime.stop();
    }
  });
}
