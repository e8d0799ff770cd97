// The page in a second language, as a reader of French meets it: with Français chosen, every
// Settings page (each section and tab) shows French words, not English sentences. A line counts as English when it holds two or more English
// function words ("the", "and", "your", …) that French never uses.
import { freePort } from './harness.mjs';
import { seeding, chat } from './seed.mjs';

const SECTIONS = {
  general: ['composer', 'permissions', 'agent', 'app'],
  appearance: ['theme', 'interface'],
  account: ['official', 'providers', 'extras'],
  archived: [],
  pet: ['look', 'bubbles'],
  extensions: ['plugins', 'mcp', 'skills', 'agents', 'hooks'],
  runtime: ['cli', 'connection', 'ssh', 'network', 'pool', 'tools', 'privacy'],
  remote_im: ['im', 'mirror'],
  shortcuts: [],
  about: [],
};

const ENGLISH = new Set(
  ('the and your with when this that are is of to for from will can not yet has have which what only each ' +
    'been would should there these those they them their it its by or be no an any all on at as how')
    .split(' '),
);

/**
 * The lines of `text` that read as English. A path or an address is no sentence: its folder names
 * (the machine's temporary folder may be called anything) are not counted.
 */
export function englishLines(text) {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => {
      const prose = line
        .split(/\s+/)
        .filter((token) => !token.includes('/'))
        .join(' ');
      const words = new Set((prose.toLowerCase().match(/[a-z]+/g) ?? []).filter((w) => ENGLISH.has(w)));
      return words.size >= 2;
    });
}

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('french: every Settings page reads in French', async () => {
    const host = await startHost({ prepare: seeding([chat('s-fr', 'Discussion')]), settings: { locale: 'fr', onboardingDone: true } });
    try {
      const { page, invoke, close } = await openPage(host, { locale: 'fr-FR' });
      // The CLI page tells what listens at the serve mode's address; with none started from the
      // app, that is the default port of the machine, which another program may hold. One started
      // on a free port of its own makes the page the same on every machine.
      await invoke('serve_start', { bind: `127.0.0.1:${await freePort()}`, remote: null });
      await waitFor(async () => (await invoke('serve_status')).state === 'running', { ms: 15_000, what: 'the serve mode running' });
      await page.getByTestId('composer-input').waitFor();
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fr' || null, { what: 'the page in French' });
      const found = [];
      for (const [section, tabs] of Object.entries(SECTIONS)) {
        for (const tab of tabs.length ? tabs : [null]) {
          await page.evaluate((hash) => {
            window.location.hash = hash;
          }, tab ? `#/settings/${section}/${tab}` : `#/settings/${section}`);
          const where = tab ? `${section}/${tab}` : section;
          await page.locator(`[data-testid="settings-overlay"][data-section="${section}"]`).waitFor();
          // what the page loads from the host comes in a moment: the check reads it once it has settled
          await page.waitForTimeout(400);
          const text = await page.locator('.settings-content').innerText();
          for (const line of englishLines(text)) found.push(`${where}: ${line}`);
          if (['general/permissions', 'general/agent', 'runtime/privacy', 'account/official', 'extensions/agents', 'runtime/tools', 'general/app', 'about'].includes(where)) {
            await shot(page, `french-${where.replace('/', '-')}`);
          }
        }
      }
      if (found.length) throw new Error(`${found.length} English lines on the French pages:\n${found.join('\n')}`);
      await invoke('serve_stop');
      await close();
    } finally {
      await host.stop();
    }
  });
}
