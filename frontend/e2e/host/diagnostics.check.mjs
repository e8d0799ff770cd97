// The doctor and the audit ledger against the real host and the CLI stand-in, as a new user
// would meet them: the checks show the stand-in's levels, a CLI fix shows its outcome and the
// support ZIP lands where the save dialog was answered; a tool
// call of a chat appears in the ledger, its export lands where the save dialog was answered, and
// clear empties the list.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { checkNeeding, control, deepFolder, hostSocket, shownWhole } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';
const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');

// One HTTPS fake of tests/fakes on 127.0.0.1; resolves with its ready record and a stop.
const startFake = (caDir, routes) =>
  new Promise((done, fail) => {
    const child = spawn('/usr/bin/python3', [join(repo, 'tests/fakes/serve.py'), '--tls', '--ca-out', caDir, '--routes-json', JSON.stringify(routes)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => done({ ...JSON.parse(line), stop: () => child.kill('SIGTERM') }));
    child.once('error', fail);
  });

const seed = (host) => {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const chat = {
    id: 's-ledger', projectId: 'p-demo', title: 'Ledger chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW,
    modelId: null, archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([chat], null, 2));
};

const scenario = {
  handlers: [
    {
      method: 'session/prompt',
      params: { prompt: [{ text: { $contains: 'tool' } }] },
      steps: [
        { toolCall: { toolCallId: 'ls-1', title: 'List files', kind: 'execute', status: 'pending', rawInput: { command: 'ls' } } },
        { toolCallUpdate: { status: 'completed', content: [{ type: 'content', content: { type: 'text', text: 'a.txt' } }] } },
        { chunk: 'Listed the files.', messageId: 'm-tool' },
      ],
      result: { stopReason: 'end_turn' },
    },
  ],
};

// The CLI's own report offers one fix; the fix itself answers on its output.
const standin = {
  vorrel: {
    commands: [
      { words: ['doctor', 'fix'], stdout: 'Removed the stale lock.' },
      {
        words: ['doctor'],
        stdoutJson: { ok: false, checks: [{ name: 'install', ok: true }, { name: 'lock', ok: false, message: 'stale lock file', fix: 'stale-lock' }] },
      },
    ],
  },
};


export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('the doctor shows the checks and the CLI fix outcome, and saves a support bundle', ['doctor_report', 'cli_doctor_fix', 'export_support_bundle'], async () => {
    const socketPath = hostSocket('vorrel-e2e-diag');
    const host = await startHost({ standin, prepare: seed, env: { VORREL_CONTROL_SOCKET: socketPath } });
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      await page.getByTestId('doctor-check-cli').waitFor({ timeout: 30_000 });
      const report = await invoke('doctor_report');
      expectEqual(report.checks.length >= 5, true, 'the always-made checks are there');
      for (const c of report.checks) {
        expectEqual(await page.getByTestId(`doctor-check-${c.id}`).getAttribute('data-level'), c.level, `the level of ${c.id}`);
      }
      expectEqual(report.checks.find((c) => c.id === 'cli').detail.startsWith('Found '), true, 'the stand-in CLI is found');
      expectEqual(await page.getByTestId('doctor-check-auth').getAttribute('data-level'), 'warn', 'a new user has no sign-in');
      await page.getByTestId('doctor-summary').waitFor();
      await page.getByTestId('doctor-cli-check-lock').waitFor();
      await page.getByTestId('doctor-fix-stale-lock').click();
      const outcome = page.getByTestId('doctor-fix-outcome-stale-lock');
      await outcome.getByText('Fix stale-lock applied.').waitFor({ timeout: 30_000 });
      await outcome.getByText('Removed the stale lock.').waitFor();
      const fixRun = host.transcript().find((r) => r.event === 'start' && r.argv?.[1] === 'fix');
      expectEqual(fixRun?.argv, ['doctor', 'fix', 'stale-lock', '--yes'], 'the fix ran with its id');
      await shot(page, 'doctor-checks');

      // The support ZIP lands where the save dialog was answered.
      const target = join(deepFolder(host.base, 'saves'), 'support.zip');
      await waitFor(() => existsSync(socketPath), { what: 'the control socket' });
      await control(socketPath, { inject: 'save_dialog', path: target });
      await page.getByTestId('doctor-bundle').click();
      await shownWhole(page.getByTestId('doctor-bundle-outcome'), `Support bundle saved to ${target}`);
      expectEqual(readFileSync(target).subarray(0, 2).toString(), 'PK', 'a ZIP archive was saved');

      // Without the sister product's file the import says so; with it, the key is stored.
      await page.getByTestId('doctor-import-tamsel').click();
      await page.getByTestId('doctor-import-outcome').getByText('tamsel config not found in known locations').waitFor();
      mkdirSync(join(host.home, '.tamsel'), { recursive: true });
      writeFileSync(join(host.home, '.tamsel', 'config.json'), JSON.stringify({ apiKey: 'relay-key-e2e-123', baseUrl: 'https://relay.example/v1' }));
      await page.getByTestId('doctor-import-tamsel').click();
      await page.getByTestId('doctor-import-outcome').getByText('Imported tamsel config (keys stored, not logged).').waitFor();
      expectEqual(host.log().includes('relay-key-e2e-123'), false, 'the key is not logged');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check(
    'a tool call appears in the audit ledger, is exported to the answered path, and clear empties it',
    ['session_send', 'audit_ledger_list', 'audit_ledger_export', 'audit_ledger_clear'],
    async () => {
      const socketPath = hostSocket('vorrel-e2e-diag');
      const host = await startHost({ scenario, prepare: seed, env: { VORREL_CONTROL_SOCKET: socketPath } });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.getByTestId('sidebar').getByRole('button', { name: 'Ledger chat' }).click();
        await page.getByTestId('composer-input').fill('run a tool');
        await page.keyboard.press('Enter');
        await page.getByTestId('transcript').getByText('Listed the files.').waitFor({ timeout: 30_000 });

        await page.evaluate(() => {
          window.location.hash = '#/doctor';
        });
        await page.getByTestId('doctor-tab-ledger').click();
        const rows = page.getByTestId('ledger-row');
        await rows.first().waitFor({ timeout: 30_000 });
        await page.getByTestId('ledger-list').getByText('Ledger chat').first().waitFor();
        const text = await page.getByTestId('ledger-list').innerText();
        expectEqual(text.includes('Tool finished') && text.includes('Ledger chat'), true, `the tool call is listed in words:\n${text}`);

        const target = join(deepFolder(host.base, 'saves'), 'ledger-export.jsonl');
        await waitFor(() => existsSync(socketPath), { what: 'the control socket' });
        await control(socketPath, { inject: 'save_dialog', path: target });
        await page.getByTestId('ledger-export').click();
        await shownWhole(page.getByTestId('ledger-notice'), `Saved to ${target}`);
        const lines = readFileSync(target, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
        expectEqual(lines.some((l) => l.event === 'tool_end' && l.sessionId === 's-ledger'), true, 'the export holds the call');
        const dialogs = await control(socketPath, { query: 'dialogs' });
        expectEqual(dialogs.some((d) => d.kind === 'save' && d.text === 'Export audit ledger'), true, 'the save dialog was asked');

        await page.getByTestId('ledger-clear').click();
        await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Clear' }).click();
        await page.getByTestId('ledger-empty').waitFor({ timeout: 30_000 });
        await shot(page, 'doctor-ledger-cleared');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );

  await check(
    'the Doctor probes the streaming JSON, and the settings show the audit ledger and the process budget',
    ['probe_streaming_acp_ndjson', 'audit_ledger_list', 'process_budget_snapshot'],
    async () => {
      const streaming = {
        vorrel: {
          version: 'vorrel 0.2.117 (e2e)',
          commands: [{ contains: ['streaming-json'], stdout: ['{"type":"session_start"}', '{"type":"chunk","text":"ok"}'] }],
        },
      };
      const host = await startHost({ standin: streaming, prepare: seed });
      try {
        const { page, assertClean, close } = await openPage(host);
        await page.getByTestId('composer-input').waitFor();
        await page.evaluate(() => {
          window.location.hash = '#/doctor';
        });
        await page.getByTestId('doctor-stream-run').click();
        const stream = page.getByTestId('doctor-stream');
        await stream.waitFor({ timeout: 60_000 });
        expectEqual(await stream.getAttribute('data-ok'), 'true', 'the stand-in streams JSON');
        await page.getByTestId('doctor-stream-output').getByText('{"type":"chunk","text":"ok"}').waitFor();
        const run = host.transcript().find((r) => r.event === 'start' && r.argv?.includes('streaming-json'));
        expectEqual(run.argv.slice(0, 2), ['--no-auto-update', '-p'], 'the probe ran the CLI in print mode');
        await page.getByTestId('process-budget-summary').waitFor();

        await page.evaluate(() => {
          window.location.hash = '#/settings/runtime/audit';
        });
        await page.getByTestId('settings-page-runtime-audit').getByTestId('ledger-empty').waitFor({ timeout: 30_000 });
        await page.evaluate(() => {
          window.location.hash = '#/settings/runtime/pool';
        });
        await page.getByTestId('settings-page-runtime-pool').getByTestId('process-budget-summary').first().waitFor({ timeout: 30_000 });
        const summary = await page.getByTestId('process-budget-summary').first().innerText();
        expectEqual(summary.startsWith('0 warm'), true, 'no agent is warm yet');
        await shot(page, 'settings-pool-budget');
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );

  await check('the Doctor lists which services answer through the proxy and says when one is down', ['network_probe'], async () => {
    const caDir = mkdtempSync(join(tmpdir(), 'vorrel-e2e-netca-'));
    const auth = await startFake(caDir, { routes: [{ path: '/.well-known/openid-configuration', json: { issuer: 'x' } }] });
    const chat = await startFake(caDir, { routes: [], fallback: { status: 404 } });
    const api = await startFake(caDir, { routes: [{ path: '/', status: 200, body: 'ok' }] });
    const env = {
      VORREL_APP_AUTH_HOST: `127.0.0.1:${auth.port}`,
      VORREL_APP_CLI_CHAT_HOST: `127.0.0.1:${chat.port}`,
      VORREL_APP_API_HOST: `127.0.0.1:${api.port}`,
      VORREL_APP_NET_PROBE_CA_FILE: auth.ca,
    };
    const host = await startHost({ prepare: seed, env, settings: {
        theme: 'dark', sessionDataMode: 'isolated', permissionPolicy: 'ask', mode: 'agent', onboardingDone: true, setupSkipped: false,
        proxyMode: 'manual', proxyUrl: 'http://probe-user:net-pr0xy-pw@127.0.0.1:9',
      } });
    try {
      const { page, assertClean, close } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      await page.getByTestId('doctor-net-run').click();
      await page.getByTestId('doctor-net').waitFor({ timeout: 60_000 });
      expectEqual(await page.getByTestId('doctor-net-summary').getAttribute('data-ok'), 'true', 'all three fakes answer');
      for (const key of ['auth', 'chat', 'api']) expectEqual(await page.getByTestId(`doctor-net-${key}`).getAttribute('data-ok'), 'true', `${key} answers`);
      await page.getByTestId('doctor-net-chat').getByText('HTTP 404').waitFor();
      const shown = await page.getByTestId('doctor-net').innerText();
      expectEqual(shown.includes('Route: through a proxy (set by hand) http://127.0.0.1:9'), true, 'the manual proxy route is shown');
      expectEqual(shown.includes('net-pr0xy-pw') || shown.includes('probe-user'), false, 'the proxy credentials never show');

      chat.stop();
      await page.getByTestId('doctor-net-run').click();
      await waitFor(async () => (await page.getByTestId('doctor-net-summary').getAttribute('data-ok')) === 'false', { ms: 30_000, what: 'the down service' });
      expectEqual(await page.getByTestId('doctor-net-chat').getAttribute('data-ok'), 'false', 'the stopped fake is down');
      expectEqual(await page.getByTestId('doctor-net-api').getAttribute('data-ok'), 'true', 'the next one is still probed');
      await shot(page, 'doctor-network');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      for (const fake of [auth, chat, api]) fake.stop();
      rmSync(caDir, { recursive: true, force: true });
    }
  });
}
