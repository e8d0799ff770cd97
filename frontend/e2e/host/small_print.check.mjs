// Codes a reader cannot use are not small print: a crash card says its words and copies its code
// for support; Live voice names its tools by what they do; the chat's screen-reader line follows a
// language switch without waiting for a reply; the mirror's tunnel note says what to do without
// environment variables. Against the real host, in English and French.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readySettings } from './seed.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const standins = join(repo, 'tests/standins');

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('small print: the crash card reads in French and copies its code, not shows it', async () => {
    const scenario = { steps: [{ expect: 'initialize', noReply: true }, { stderr: 'fatal: broken config' }, { exit: 2 }] };
    const host = await startHost({ settings: { ...readySettings, locale: 'fr' }, scenario });
    try {
      const { page, context, assertClean, close } = await openPage(host, { locale: 'fr-FR' });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
      await page.getByTestId('composer-input').fill('bonjour');
      await page.getByTestId('composer-input').press('Enter');
      const banner = page.getByTestId('error-banner');
      await banner.waitFor({ timeout: 30_000 });
      const text = await banner.innerText();
      if (/AGENT_CRASHED/.test(text)) throw new Error(`the card shows its code: ${text}`);
      const copy = banner.getByTestId('deck-code');
      expectEqual(await copy.innerText(), 'Copier les détails', 'the copy button in French');
      await copy.click();
      await copy.getByText('Copié').waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      expectEqual(copied.split('\n')[0], 'AGENT_CRASHED', 'the code copied first');
      if (!copied.includes('fatal: broken config')) throw new Error(`the copied details lack the agent's words: ${copied}`);
      await shot(page, 'small-print-crash-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('small print: Live voice names its tools in words, in English and French', async () => {
    const host = await startHost({ settings: readySettings });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
      const select = page.getByTestId('voice-panel').getByTestId('voice-tool-name');
      await select.waitFor();
      const options = () => select.locator('option').evaluateAll((all) => all.map((o) => [o.value, o.textContent]));
      expectEqual((await options())[0], ['list_sessions', 'List the chats'], 'the first tool in words');
      for (const [value, words] of await options()) if (value === words) throw new Error(`the tool ${value} shows its id`);
      await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale: 'fr' } });
      await page.reload();
      await page.waitForFunction(() => document.documentElement.lang === 'fr', null, { timeout: 30_000 });
      await select.waitFor();
      expectEqual((await options()).map(([, w]) => w), ['Lister les discussions', 'Commencer une discussion', 'Envoyer un message à une discussion', 'Demander l’état d’une discussion', 'Arrêter la réponse d’une discussion'], 'the tools in French');
      await shot(page, 'small-print-voice-tools-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('small print: the screen-reader line turns French with the page, before any new reply', async () => {
    const host = await startHost({ settings: readySettings });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').fill('hello');
      await page.getByTestId('composer-input').press('Enter');
      const announcer = page.getByTestId('chat-announcer');
      await waitFor(async () => (await announcer.textContent()) === 'The agent has replied.', { ms: 30_000, what: 'the reply announced' });
      await page.evaluate(() => (window.location.hash = '#/settings/general/app'));
      await page.getByTestId('language-select').selectOption('fr');
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fr', { ms: 20_000, what: 'the page in French' });
      await waitFor(async () => (await announcer.textContent()) === 'L’agent a répondu.', { ms: 5_000, what: 'the announcement in French' }).catch(async (e) => {
        throw new Error(`${e.message}: it says "${await announcer.textContent()}"`);
      });
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  for (const [name, env, words, fr] of [
    ['no pinned image', {}, 'a cloudflared image this app has pinned', 'une image cloudflared fixée par cette application'],
    ['Docker down', { VORREL_MIRROR_CLOUDFLARED_IMAGE: `cloudflare/cloudflared@sha256:${'a'.repeat(64)}` }, 'Docker is not answering', 'Docker ne répond pas'],
  ]) {
    await check(`small print: the mirror's tunnel note says what to do in words (${name})`, async () => {
      // docker alone on the search path, answering `info` with a failure
      const own = mkdtempSync(join(tmpdir(), 'vorrel-tunnel-'));
      const config = join(own, 'tunnel.json');
      writeFileSync(config, JSON.stringify({ docker: { info: 'fail' } }));
      const PATH = `${join(standins, 'tunnel/only_docker')}:${standins}:/usr/bin:/bin`;
      const host = await startHost({ settings: readySettings, env: { PATH, VORREL_TUNNEL_STANDIN: config, ...env } });
      try {
        const { page, invoke, assertClean, close } = await openPage(host);
        await page.getByTestId('composer-input').waitFor();
        await page.evaluate(() => (window.location.hash = '#/settings/remote_im/mirror'));
        await page.getByTestId('mirror-start').click();
        const note = page.getByTestId('mirror-tunnel-note');
        await note.waitFor({ timeout: 20_000 });
        const said = await note.innerText();
        if (!said.includes(words)) throw new Error(`the note says "${said}"`);
        if (/VORREL_|=1|PATH/.test(said)) throw new Error(`the note speaks of environment variables: ${said}`);
        await shot(page, `small-print-tunnel-${name.replace(/ /g, '-')}`);
        await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale: 'fr' } });
        await page.reload();
        await page.waitForFunction(() => document.documentElement.lang === 'fr', null, { timeout: 30_000 });
        await waitFor(async () => (await note.innerText().catch(() => '')).includes(fr), { ms: 20_000, what: 'the note in French' });
        await invoke('mirror_stop').catch(() => {});
        await assertClean();
        await close();
      } finally {
        await host.stop();
        rmSync(own, { recursive: true, force: true });
      }
    });
  }
}
