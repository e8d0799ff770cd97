// What the agent CLI and its install answer, as a reader of German meets it against the real host:
// the CLI's worktree database in numbers and its rebuild in German words (the CLI's own text in
// the tooltip), a failed install of the CLI with its reason in German, the host's text kept in
// the tooltip, and the answers of the CLI page's steps with their fields named in German. A reader
// of Japanese meets the counts of a line the host could not read ("total 0, alive 0, dead 0") in
// Japanese too.
import { buildMirror, startHostWithMirror } from './cli_mirror.mjs';
import { chat, readySettings, seedingRepo } from './seed.mjs';

/** A trusted git project "demo" with one chat, for the git panel beside it. */
const seedRepo = seedingRepo([chat('s-de', 'Erster Chat', { agentSessionId: 'agent-de-1' })]);

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('cli words: the agent CLI’s worktree database and its rebuild read in German', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'de' },
      prepare: seedRepo,
      standin: {
        vorrel: {
          commands: [
            { prefix: ['worktree', 'db', 'stats'], stdout: 'total: 3\nalive: 2\ndead: 1\nsize: 12 KB\n' },
            { prefix: ['worktree', 'db', 'rebuild'], stdout: 'discovered: 4\nregistered: 1\ntracked: 3\n' },
          ],
        },
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await page.locator('.session-row[data-session-id="s-de"] .session-item').click();
      // the git panel stands beside the chat on a desktop window
      const panel = page.getByTestId('git-panel');
      await panel.getByRole('tab', { name: 'Worktrees' }).click();
      const stats = panel.getByTestId('git-cli-stats');
      await stats.waitFor({ timeout: 30_000 });
      expectEqual(await stats.innerText(), '3 insgesamt · 2 vorhanden · 1 verwaist · 12 KB', 'the statistics line');
      expectEqual(await stats.getAttribute('title'), '3 total · 2 alive · 1 dead · 12 KB', 'the host’s line in the tooltip');

      await panel.getByRole('button', { name: 'Datenbank neu aufbauen' }).click();
      const note = panel.getByTestId('git-cli-note');
      await note.waitFor();
      expectEqual(await note.innerText(), 'Datenbank neu aufgebaut: 4 gefunden, 1 hinzugefügt, 3 schon bekannt.', 'the rebuild note');
      expectEqual((await note.getAttribute('title')).includes('discovered: 4'), true, 'the CLI’s own text in the tooltip');
      await shot(page, 'cli-words-de-worktrees');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('cli words: the counts of the CLI’s own worktree line read in Japanese', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'ja' }, prepare: seedRepo });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'ja-JP' });
      await page.locator('.session-row[data-session-id="s-de"] .session-item').click();
      const panel = page.getByTestId('git-panel');
      await panel.getByRole('tab', { name: 'ワークツリー' }).click();
      const stats = panel.getByTestId('git-cli-stats');
      await stats.waitFor({ timeout: 30_000 });
      expectEqual(await stats.innerText(), '合計 0 · 有効 0 · 無効 0', 'the statistics line in Japanese');
      expectEqual(await stats.getAttribute('title'), 'total 0, alive 0, dead 0', 'the CLI’s own line in the tooltip');
      await shot(page, 'cli-words-ja-worktrees');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('cli words: a failed install of the agent CLI says why in German', async () => {
    const { host, dir, stop } = await startHostWithMirror(startHost, { settings: { locale: 'de' } });
    try {
      // a narrow window, as small as a phone's
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE', viewport: { width: 390, height: 844 } });
      await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
      const error = page.getByTestId('setup-install-error');

      // nothing published yet: no server names a build
      await page.getByTestId('setup-install').click();
      await error.waitFor({ timeout: 30_000 });
      expectEqual(
        await error.innerText(),
        'Die Installation ist fehlgeschlagen: Kein Download-Server hat die neueste Version genannt; prüfen Sie die Verbindung und versuchen Sie es erneut.',
        'the reason in German',
      );
      expectEqual((await error.getAttribute('title')).startsWith('Could not resolve Vorrel Build version'), true, 'the host’s text in the tooltip');

      // a build whose published checksum is wrong is not installed
      buildMirror(dir, '0.2.152', 'bad');
      await page.getByTestId('setup-install').click();
      await waitFor(async () => ((await error.innerText().catch(() => '')).includes('Prüfsumme') ? true : null), { ms: 60_000, what: 'the checksum failure' });
      expectEqual(
        await error.innerText(),
        'Die Installation ist fehlgeschlagen: Der Download passt nicht zu seiner veröffentlichten Prüfsumme und wurde darum nicht installiert.',
        'the checksum reason in German',
      );
      expectEqual((await error.getAttribute('title')).startsWith('SHA-256 mismatch for'), true, 'the host’s text in the tooltip');
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      expectEqual(widths[0] <= widths[1], true, `the set-up screen is ${widths[0]} px wide in a ${widths[1]} px window`);
      await shot(page, 'cli-words-de-install-failed');
      await assertClean();
      await close();
    } finally {
      await stop();
    }
  });

  await check('cli words: the CLI page’s steps answer in German', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'de' } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await page.evaluate(() => {
        window.location.hash = '#/settings/runtime/cli';
      });
      const outcome = page.getByTestId('cli-outcome');
      for (const [id, line] of [
        ['cli-probe-again', 'Gefunden: ja'],
        ['cli-update-check', 'Update verfügbar: nein'],
      ]) {
        await page.getByTestId(id).click();
        await waitFor(async () => ((await outcome.innerText().catch(() => '')).includes(line) ? true : null), { what: `"${line}" after ${id}` });
        const text = await outcome.innerText();
        expectEqual(/\b(true|false)\b|found:|updateAvailable|currentVersion/.test(text), false, `the answer of ${id}:\n${text}`);
      }
      // the address field still holds its unfinished "127.0.0.1:": the probe says how to write it
      await page.getByTestId('cli-tcp-probe').click();
      const address = 'Fehler: Schreiben Sie die Adresse als Host:Port, zum Beispiel 127.0.0.1:8080.';
      await waitFor(async () => ((await outcome.innerText().catch(() => '')).includes(address) ? true : null), { what: 'the unfinished address in German' });
      expectEqual(await outcome.getAttribute('role'), 'alert', 'a refused address is a failure');
      await shot(page, 'cli-words-de-steps');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
