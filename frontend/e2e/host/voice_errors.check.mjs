// Dictation that fails, told in the page's language: a custom speech-to-text endpoint that
// refuses the key, and a local one that is not running, are explained in the reader's words
// (English and French), not in the host's own sentence written for another language. The note
// stands above the microphone, inside the window at desktop and phone widths, the composer keeps
// its width while it shows, and it can be dismissed.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakes, launchWithMicrophone, startFake, writeToneWav } from './voice_fakes.mjs';
import { closedPort } from './harness.mjs';


const WORDS = {
  en: {
    browser: 'en-US',
    placeholder: 'Ask ',
    viewport: { width: 1200, height: 800 },
    key: 'Dictation failed: the custom speech-to-text API key is missing or invalid (check it under Settings › Voice)',
    offline:
      'Dictation failed: the local speech-to-text service is not running or cannot be reached (start it first; see the local guide under Settings › Voice)',
  },
  fr: {
    browser: 'fr-FR',
    placeholder: 'Demandez ',
    viewport: { width: 390, height: 760 },
    key: "La dictée a échoué : la clé d’API du service de reconnaissance vocale personnalisé est absente ou invalide (vérifiez-la dans Réglages › Voix)",
    offline:
      "La dictée a échoué : le service local de reconnaissance vocale ne tourne pas ou est injoignable (démarrez-le d’abord ; voir le guide local dans Réglages › Voix)",
  },
};

export default async function ({ check, startHost, waitFor, shot }) {
  await check('voice: a failed dictation says why in the reader’s language', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-voice-errors-e2e-'));
    const wav = join(base, 'tone.wav');
    writeToneWav(wav, 0.5);
    const refusing = await startFake([
      join(fakes, 'serve.py'),
      '--routes-json', JSON.stringify([{ path: '/v1/audio/transcriptions', status: 401, json: { error: { message: 'Incorrect API key' } } }]),
    ]);
    const closed = await closedPort();
    const browser = await launchWithMicrophone({ wav });
    try {
      for (const [locale, words] of Object.entries(WORDS)) {
        for (const [kind, endpoint] of [['key', `${refusing.ready.baseUrl}/v1`], ['offline', `http://127.0.0.1:${closed}/v1`]]) {
          const host = await startHost();
          const context = await browser.newContext({ viewport: words.viewport, locale: words.browser });
          try {
            await context.grantPermissions(['microphone'], { origin: new URL(host.url).origin });
            const page = await context.newPage();
            const problems = [];
            page.on('pageerror', (error) => problems.push(error.message));
            await page.goto(host.url);
            const invoke = (command, args = {}) => page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, args]);
            await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
            const settings = { ...(await invoke('settings_get')), locale, onboardingDone: true, sttEngine: 'custom', sttCustomBaseUrl: endpoint };
            await invoke('settings_set', { settings });
            await page.reload();
            const mic = page.getByTestId('composer-mic');
            await mic.waitFor();
            await waitFor(async () => await mic.isEnabled(), { what: `the microphone to be available (${locale}, ${kind})` });
            const input = page.getByTestId('composer-input');
            // The page takes the stored language after its reload: its words are read at the click.
            await waitFor(async () => ((await input.getAttribute('placeholder')) ?? '').startsWith(words.placeholder), { what: `the page in ${locale}` });
            const inputWidth = (await input.boundingBox()).width;
            await mic.click();
            await waitFor(async () => (await mic.getAttribute('data-phase')) === 'recording', { what: 'recording' });
            await page.waitForTimeout(700);
            await mic.click();
            const said = page.getByTestId('composer-mic-error');
            await said.waitFor({ timeout: 20_000 });
            const text = await said.textContent();
            if (text !== words[kind]) throw new Error(`${locale} ${kind}: the failure reads ${JSON.stringify(text)}`);
            if ((await mic.getAttribute('title')) !== words[kind]) throw new Error(`${locale} ${kind}: the button's title differs`);
            if (kind === 'key') await shot(page, `voice-error-${locale}`);
            const widthNow = (await input.boundingBox()).width;
            if (Math.abs(widthNow - inputWidth) > 2) throw new Error(`${locale} ${kind}: the draft field went from ${inputWidth}px to ${widthNow}px wide`);
            const note = await said.boundingBox();
            const micBox = await mic.boundingBox();
            if (note.x < 0 || note.x + note.width > words.viewport.width) throw new Error(`${locale} ${kind}: the note leaves the window: ${JSON.stringify(note)}`);
            if (note.y + note.height > micBox.y) throw new Error(`${locale} ${kind}: the note covers the microphone`);
            await page.getByTestId('composer-mic-error-dismiss').click();
            await waitFor(async () => (await said.count()) === 0, { what: 'the note dismissed' });
            
            if (problems.length) throw new Error(`page errors: ${problems.join('\n')}`);
          } finally {
            await context.close();
            await host.stop();
          }
        }
      }
      // The microphone goes away while recording (unplugged, access withdrawn): the recorder stops
      // by itself, and pressing stop still sends what was recorded instead of hanging.
      {
        const host = await startHost();
        const context = await browser.newContext({ viewport: WORDS.en.viewport, locale: WORDS.en.browser });
        try {
          await context.grantPermissions(['microphone'], { origin: new URL(host.url).origin });
          await context.addInitScript(() => {
            const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
            navigator.mediaDevices.getUserMedia = async (constraints) => {
              const stream = await open(constraints);
              window.__micStreams = [...(window.__micStreams ?? []), stream];
              return stream;
            };
          });
          const page = await context.newPage();
          await page.goto(host.url);
          await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
          const invoke = (command, args = {}) => page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, args]);
          const settings = { ...(await invoke('settings_get')), locale: 'en', onboardingDone: true, sttEngine: 'custom', sttCustomBaseUrl: `${refusing.ready.baseUrl}/v1` };
          await invoke('settings_set', { settings });
          await page.reload();
          const mic = page.getByTestId('composer-mic');
          await waitFor(async () => await mic.isEnabled(), { what: 'the microphone to be available (lost device)' });
          await mic.click();
          await waitFor(async () => (await mic.getAttribute('data-phase')) === 'recording', { what: 'recording (lost device)' });
          await page.waitForTimeout(600);
          await page.evaluate(() => window.__micStreams.forEach((s) => s.getTracks().forEach((t) => t.stop())));
          await page.waitForTimeout(300);
          await mic.click();
          const said = page.getByTestId('composer-mic-error');
          await said.waitFor({ timeout: 20_000 });
          if ((await said.textContent()) !== WORDS.en.key) throw new Error(`lost device: the note reads ${JSON.stringify(await said.textContent())}`);
          await waitFor(async () => (await mic.getAttribute('data-phase')) === 'idle', { what: 'the microphone idle again after a lost device' });
        } finally {
          await context.close();
          await host.stop();
        }
      }
      // A browser with a microphone it may not open: the note says so, and the composer stays usable.
      const refusingBrowser = await launchWithMicrophone({ grant: false });
      const host = await startHost();
      try {
        const context = await refusingBrowser.newContext({ viewport: WORDS.fr.viewport, locale: WORDS.fr.browser });
        const page = await context.newPage();
        await page.goto(host.url);
        await page.waitForFunction(() => typeof window.__VORREL_INTERNALS__?.invoke === 'function');
        const invoke = (command, args = {}) => page.evaluate(([c, a]) => window.__VORREL_INTERNALS__.invoke(c, a), [command, args]);
        const settings = { ...(await invoke('settings_get')), locale: 'fr', onboardingDone: true, sttEngine: 'custom', sttCustomBaseUrl: `http://127.0.0.1:${closed}/v1` };
        await invoke('settings_set', { settings });
        await page.reload();
        const mic = page.getByTestId('composer-mic');
        await waitFor(async () => await mic.isEnabled(), { what: 'the microphone to be available (refused)' });
        const input = page.getByTestId('composer-input');
        await waitFor(async () => ((await input.getAttribute('placeholder')) ?? '').startsWith(WORDS.fr.placeholder), { what: 'the page in fr' });
        const inputWidth = (await input.boundingBox()).width;
        await mic.click();
        const said = page.getByTestId('composer-mic-error');
        await said.waitFor({ timeout: 10_000 });
        const text = await said.textContent();
        // The browser's own reason is English: the page says it in the reader's words.
        const refused = 'Le micro n’a pas pu être ouvert : l’accès au micro a été refusé (autorisez-le dans les réglages du système ou du navigateur)';
        if (text !== refused) throw new Error(`refused: the note reads ${JSON.stringify(text)}`);
        if ((await mic.getAttribute('data-phase')) !== 'idle') throw new Error('refused: the microphone left its idle state');
        const widthNow = (await input.boundingBox()).width;
        if (Math.abs(widthNow - inputWidth) > 2) throw new Error(`refused: the draft field went from ${inputWidth}px to ${widthNow}px wide`);
        await context.close();
      } finally {
        await host.stop();
        await refusingBrowser.close();
      }
    } finally {
      await browser.close();
      refusing.stop();
    }
  });
}
