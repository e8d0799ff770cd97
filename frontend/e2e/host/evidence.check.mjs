// The evidence panel beside the chat and the session menu's exports, against the real host and
// the CLI stand-in, as a new user would meet them: a search lists the posts the agent found, a
// quote pack of them is shown; the session's diagnostic ZIP lands where the save dialog was
// answered, and the CLI's Markdown export and the trace archive are saved the same way.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chat, seeding } from './seed.mjs';
import { checkNeeding, control, deepFolder, hostSocket, shownWhole } from './harness.mjs';


const seed = (host) => {
  seeding([chat('s-evidence', 'Evidence chat', { agentSessionId: 'agent-ev-1' })])(host);
  mkdirSync(join(host.home, '.vorrel'), { recursive: true });
  writeFileSync(join(host.home, '.vorrel', 'auth.json'), '{}');
};

const standin = {
  vorrel: {
    exportMarkdown: '# Chat ${session}\n\nFrom the CLI.\n',
    commands: [
      {
        prefix: ['-p'],
        stdoutJson: {
          structuredOutput: {
            items: [
              { url: 'https://agora.social/alice/status/11112222333', username: '@alice', text: 'Rust compiles fast enough', likes: 12 },
              { url: 'https://elsewhere.example/bob/status/444455556666', username: 'bob', text: 'Not on my laptop' },
            ],
          },
        },
      },
    ],
  },
};

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('an evidence search lists the posts and a quote pack of them is shown', ['agora_evidence_search', 'agora_evidence_list', 'agora_quote_pack'], async () => {
    const host = await startHost({ standin, prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Evidence chat' }).click();
      await page.getByTestId('evidence-toggle').click();
      await page.getByTestId('evidence-query').fill("compile times'); DROP TABLE evidence;--");
      await page.getByTestId('evidence-search').click();
      await page.getByTestId('evidence-outcome').getByText('2 posts (2 new, 1 unverified).').waitFor({ timeout: 30_000 });
      const items = page.getByTestId('evidence-item');
      await waitFor(async () => (await items.count()) === 2, { what: 'the two stored posts' });
      expectEqual(await page.getByTestId('evidence-list').getByText('Rust compiles fast enough').count(), 1, 'the post is listed');
      await page.getByTestId('evidence-stats').getByText('2 stored', { exact: false }).waitFor();
      await page.getByTestId('evidence-pack').click();
      const pack = page.getByTestId('evidence-pack-result');
      await pack.getByText('1. @alice ([链接](https://agora.social/alice/status/11112222333))', { exact: false }).waitFor({ timeout: 30_000 });
      const saved = (await pack.locator('p').innerText()).replace('Saved to ', '');
      await shownWhole(pack, `Saved to ${saved}`);
      expectEqual(/pack-\d{8}-\d{6}\.md$/.test(saved), true, 'the pack file name');
      expectEqual(readFileSync(saved, 'utf8').includes('@bob ([链接·未验证]'), true, 'the pack file holds the unverified post');
      const search = host.transcript().find((r) => r.event === 'start' && r.argv?.[0] === '-p');
      expectEqual(search.argv.includes('--json-schema'), true, 'the search asked for its schema');
      await shot(page, 'evidence-pack');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("the session menu saves the diagnostic ZIP, the CLI's Markdown and the trace where the dialog was answered", ['export_session_bundle', 'session_cli_export', 'export_bytes_save', 'session_trace_export'], async () => {
    const socketPath = hostSocket('vorrel-e2e-evidence');
    const host = await startHost({ standin, prepare: seed, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, assertClean, close } = await openPage(host);
      const row = page.locator('[data-session-id="s-evidence"]');
      await row.waitFor({ timeout: 30_000 });
      await waitFor(() => existsSync(socketPath), { what: 'the control socket' });

      // a folder as deep as a deep TMPDIR's: its paths fill more than the menu's width
      const saves = deepFolder(host.base, 'saves');
      const zip = join(saves, 'session.zip');
      await control(socketPath, { inject: 'save_dialog', path: zip });
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await page.getByTestId('session-export-bundle').click();
      await shownWhole(page.getByTestId('session-export-outcome'), `Saved to ${zip}`);
      expectEqual(readFileSync(zip).subarray(0, 2).toString(), 'PK', 'a ZIP archive was saved');

      const md = join(saves, 'cli-export.md');
      await control(socketPath, { inject: 'save_dialog', path: md });
      await page.getByTestId('session-export-cli').click();
      await shownWhole(page.getByTestId('session-export-outcome'), `Saved to ${md}`);
      expectEqual(readFileSync(md, 'utf8'), '# Chat agent-ev-1\n\nFrom the CLI.\n', 'the CLI wrote the Markdown');
      const trace = join(saves, 'trace.tar.gz');
      await control(socketPath, { inject: 'save_dialog', path: trace });
      await page.getByTestId('session-export-trace').click();
      await shownWhole(page.getByTestId('session-export-outcome'), `Saved to ${trace}`);
      expectEqual(readFileSync(trace).subarray(0, 2).toString('hex'), '1f8b', 'a gzip archive was saved');
      const traceRun = host.transcript().find((r) => r.event === 'start' && r.argv?.[0] === 'trace');
      expectEqual(traceRun.argv.slice(0, 3), ['trace', 'agent-ev-1', '--local'], 'the trace stays local');

      const dialogs = await control(socketPath, { query: 'dialogs' });
      expectEqual(dialogs.some((d) => d.kind === 'save' && d.text === 'Save session diagnostic bundle'), true, 'the bundle dialog was asked');
      await shot(page, 'session-exports');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
