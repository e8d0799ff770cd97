// Small things a new user meets, in French at a phone's width: the terminal's bar keeps one row and
// its end reads light on the dark screen; a year with no use says so in words; a chat bot's
// address and user id are typed in the clear; a tool tried from the voice page starts empty.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

// a chat whose reply opens with Markdown marks
const seedMarked = (host) => {
  seeding([chat('s-marks', 'Marques')])(host);
  const messages = [
    { id: 'u1', role: 'user', content: 'montre le plan', thought: null, createdAt: NOW, isError: false },
    { id: 'a1', role: 'assistant', content: '**Plan** de travail : `npm test` puis _relire_ le plan', thought: null, createdAt: NOW, isError: false },
  ];
  mkdirSync(join(host.dataRoot, 'sessions', 's-marks'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-marks', 'messages.json'), JSON.stringify(messages));
};

const PHONE = { width: 420, height: 860 };

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check('leftovers: the terminal bar, the account year, a Matrix bot and a voice tool read right in French at 420 px', async () => {
    const host = await startHost({ prepare: seeding([chat('s-term', 'Terminal')]), settings: { ...readySettings, locale: 'fr' }, env: { SHELL: '/bin/bash', PS1: '$ ' } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr', viewport: PHONE });
      await page.getByTestId('composer-input').waitFor();
      // the terminal's bar: every control on one row
      await page.getByTestId('terminal-new').click();
      await page.getByTestId('terminal-screen').locator('.xterm-rows').waitFor();
      const rows = await page.locator('.bottom-terminal-bar').evaluate((bar) => new Set([...bar.children].map((c) => Math.round(c.getBoundingClientRect().top))).size);
      await shot(page, 'leftovers-terminal-bar-fr');
      const outside = await page.locator('.bottom-terminal-bar').evaluate((bar) =>
        [...bar.querySelectorAll('button, input')].filter((c) => c.getBoundingClientRect().right > window.innerWidth + 0.5).map((c) => c.outerHTML.slice(0, 60)));
      expectEqual(outside, [], 'controls of the terminal bar past the window at 420 px');
      expectEqual(rows, 1, `the rows of the terminal bar at 420 px: ${await page.locator('.bottom-terminal-bar').evaluate((bar) => [...bar.children].map((c) => c.className + ':' + Math.round(c.getBoundingClientRect().top) + '/' + Math.round(c.getBoundingClientRect().width)).join(' '))}`);
      await page.getByTestId('terminal-screen').click();
      await page.keyboard.type('exit');
      await page.keyboard.press('Enter');
      const note = page.getByTestId('terminal-ended-note');
      await note.waitFor({ timeout: 20_000 });
      // light words on the dark screen: each colour channel well above the middle
      const colour = await note.evaluate((n) => getComputedStyle(n).color);
      const channels = (colour.match(/\d+/g) ?? []).slice(0, 3).map(Number);
      expectEqual(channels.length === 3 && channels.every((c) => c > 160), true, `the ended note's colour ${colour}`);
      await shot(page, 'leftovers-terminal-fr');

      // a year with no use
      await page.evaluate(() => (window.location.hash = '#/settings/account/official'));
      const year = page.getByTestId('account-year-totals');
      await year.waitFor({ timeout: 30_000 });
      expectEqual((await year.innerText()).startsWith('Rien d’utilisé'), true, `the year: ${await year.innerText()}`);

      // a Matrix bot: where and who in the clear, the token unseen
      await page.evaluate(() => (window.location.hash = '#/settings/remote_im/im'));
      await page.getByTestId('remote-im-add').click({ timeout: 30_000 });
      await page.getByTestId('remote-im-kind').selectOption('matrix');
      const types = {};
      for (const key of ['homeserver', 'user_id', 'access_token']) types[key] = await page.getByTestId(`remote-im-secret-${key}`).getAttribute('type');
      expectEqual(types, { homeserver: 'text', user_id: 'text', access_token: 'password' }, 'the Matrix fields');
      await shot(page, 'leftovers-matrix-fr');

      // a voice tool tried with no arguments
      await page.evaluate(() => (window.location.hash = '#/settings/general/voice'));
      const args = page.getByTestId('voice-tool-args');
      await args.waitFor({ timeout: 30_000 });
      expectEqual(await args.inputValue(), '', 'the arguments field of a tool tried');
      expectEqual(await args.getAttribute('placeholder'), 'Arguments (JSON)', 'what the field says');
      expectEqual(await args.getAttribute('title'), 'Aucun argument (ou un objet JSON qui les donne)', 'what its hint says');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('leftovers: a share button and a find-in-chat hit name a message in its words, not its Markdown (French)', async () => {
    const host = await startHost({ prepare: seedMarked, settings: { ...readySettings, locale: 'fr' } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'fr' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Marques' }).click();
      const reply = page.locator('#msg-a1');
      await reply.getByText('Plan', { exact: true }).waitFor({ timeout: 30_000 });
      const name = await reply.locator('button[aria-label^="Partager"]').getAttribute('aria-label');
      expectEqual(/[*_`]/.test(name ?? ''), false, `the share button's name: ${name}`);
      await page.getByTestId('composer-input').fill('/find relire');
      await page.getByTestId('composer-input').press('Enter');
      const hit = page.locator('.search-snippet').first();
      await hit.waitFor({ timeout: 10_000 });
      const words = await hit.innerText();
      expectEqual(/[*_`]/.test(words) || !words.includes('relire'), false, `the hit: ${words}`);
      await shot(page, 'leftovers-find-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
