// The chat bridge's refusals in French against the real host, tried as a new user would: Start
// with no bot says in French that no bot can start; a bot saved without an allow list and a WeCom
// callback bot without its callback token each say in French why they do not run. The host's own
// English stays only in the tooltip.
import { englishLines } from './french.check.mjs';
import { addBot, openRemoteIm } from './remote_im_page.mjs';
import { readySettings } from './seed.mjs';

const FRENCH = { ...readySettings, locale: 'fr' };

const NO_BOT = 'Aucun bot ne peut démarrer : aucun n’est activé avec ses identifiants enregistrés.';
const NOBODY = 'Personne ne peut encore écrire à ce bot';
const NO_CALLBACK_TOKEN = 'Le champ Callback token n’est pas rempli.';
const HOST_WORDS = ['no enabled channel with credentials', 'allow_from is empty', 'missing callback_token'];

/** The text of `where` holds no English sentence and none of the host's own words. */
async function expectFrench(where, what) {
  const text = await where.innerText();
  const english = englishLines(text);
  if (english.length) throw new Error(`${what}: English lines:\n${english.join('\n')}`);
  for (const words of HOST_WORDS) if (text.includes(words)) throw new Error(`${what}: the host's words "${words}" are shown:\n${text}`);
}

export default async function ({ check, startHost, openPage, waitFor, expectEqual, shot }) {
  await check('remote_im words: the bridge says in French why it or a bot cannot start', async () => {
    const host = await startHost({ settings: FRENCH });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr-FR' });
      await page.getByTestId('composer-input').waitFor();
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'fr' || null, { what: 'the page in French' });
      await openRemoteIm(page);

      // Nothing to start: the refusal in French, the host's words in the tooltip.
      await page.getByTestId('remote-im-start').click();
      const alert = page.getByTestId('remote-im-error');
      await alert.filter({ hasText: NO_BOT }).waitFor();
      expectEqual(await alert.getAttribute('title'), 'no enabled channel with credentials', "the host's reason in the tooltip");
      await page.getByTestId('remote-im-last-error').filter({ hasText: NO_BOT }).waitFor();
      await expectFrench(page.getByTestId('remote-im-bridge'), 'the bridge after Start');

      // A bot nobody may write to: saved, refused, and its row says why in French.
      await addBot(page, { kind: 'generic', name: 'personne', secrets: { token: 'jeton-essai-1234' }, allow: '' });
      const nobodyRow = page.getByTestId('remote-im-instance-generic-default').getByTestId('remote-im-instance-error');
      await nobodyRow.filter({ hasText: NOBODY }).waitFor({ timeout: 30_000 });
      const nobodyTitle = (await nobodyRow.getAttribute('title')) ?? '';
      if (!nobodyTitle.startsWith('allow_from is empty')) throw new Error(`the tooltip does not keep the host's reason: ${nobodyTitle}`);
      await page.getByTestId('remote-im-delete').click();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Supprimer' }).click();
      await page.getByTestId('remote-im-instance-generic-default').waitFor({ state: 'detached' });

      // A WeCom callback bot without its callback token: the connector gives up, in French.
      await addBot(page, {
        kind: 'wecom',
        name: 'wecom bureau',
        secrets: { bot_id: 'bot-1', bot_secret: 'secret-essai-5678' },
        settings: { connect_mode: 'webhook' },
        allow: 'u1',
      });
      const link = page.locator('[data-testid="remote-im-link"][data-link="failed"]');
      await link.filter({ hasText: NO_CALLBACK_TOKEN }).waitFor({ timeout: 30_000 });
      const linkTitle = (await link.getAttribute('title')) ?? '';
      if (!linkTitle.startsWith('wecom webhook: missing callback_token')) throw new Error(`the link's tooltip: ${linkTitle}`);
      await page.getByTestId('remote-im-instance-error').filter({ hasText: NO_CALLBACK_TOKEN }).waitFor({ timeout: 30_000 });
      await expectFrench(page.getByTestId('remote-im-bridge'), 'the bridge with the WeCom bot');
      await expectFrench(page.getByTestId('remote-im-instances'), 'the bots');
      await shot(page, 'remote-im-words-fr');

      await page.getByTestId('remote-im-stop').click();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
