// A new user who reads Brazilian Portuguese walks what no other walk covers, against the real
// host, on a desktop window and on a phone-wide one (390×844): a chat's own actions (renamed,
// forked, exported as Markdown, its last message dropped and rewound to its first prompt), the
// task board (a running turn in the tasks panel, its plan as a board, the kanban, the operations
// and the reliability centre with its stalls and support bundle), terminal tabs (one typed into,
// one to an SSH host named wrong, one whose shell exits), voice settings (another engine chosen,
// saved, tested) and the doctor (the CLI's fix, the network and streaming probes, the ledger). No
// screen shows English that Portuguese says in its own words, nor a host's code or message as it
// came; none is wider than the window; no label is cut short; the keyboard alone reaches every
// control with its focus shown; and nothing that failed is said to have worked.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closedPort, control, hostSocket } from './harness.mjs';
import { launchWithMicrophone, writeToneWav } from './voice_fakes.mjs';
import { DESKTOP, PHONE, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { NOW, chat, readySettings } from './seed.mjs';

const pt = wordsOf('pt-BR');
const say = (key, params = {}) => (pt[key] ?? `<no ${key} in pt-BR>`).replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);
// what the agent and the CLI say in their own words, and names the page shows as they are
const THEIRS = ['This is the vorrel stand-in. You said:', 'stale lock file', 'Removed the stale lock.', 'bash', 'demo', 'Markdown'];

/** Fields whose placeholder, the only words they show while empty, is cut by their box. */
const cutPlaceholders = () => {
  const canvas = document.createElement('canvas').getContext('2d');
  const out = [];
  for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (el.value || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    const s = getComputedStyle(el);
    canvas.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    const words = el.placeholder.trim();
    if (el.tagName === 'INPUT' && canvas.measureText(words).width > room + 1) out.push(words);
  }
  return out;
};

/** Whether the element `el` is in sight: its middle inside the window and not under another. */
const inSight = (el) => {
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (r.width === 0 || x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight) return false;
  const top = document.elementFromPoint(x, y);
  return !!top && (el === top || el.contains(top));
};

const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });

/** A trusted project "demo" with a chat that has a question and its answer, and one to plan in. */
function seed(h) {
  const path = join(h.base, 'demo');
  mkdirSync(path, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  const rows = [chat('s-conversa', 'Conversa sobre os testes', { agentSessionId: 'agent-pt-1', updatedAt: '2026-03-01T11:00:00Z' }), chat('s-plano', 'Conserto do login')];
  writeFileSync(join(h.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  mkdirSync(join(h.dataRoot, 'sessions', 's-conversa'), { recursive: true });
  writeFileSync(
    join(h.dataRoot, 'sessions', 's-conversa', 'messages.json'),
    JSON.stringify([message('u1', 'user', 'Como rodo os testes?'), message('a1', 'assistant', 'Use o comando make test.')]),
  );
  mkdirSync(join(h.dataRoot, 'sessions', 's-plano'), { recursive: true });
  writeFileSync(join(h.dataRoot, 'sessions', 's-plano', 'messages.json'), '[]');
}

// A prompt that asks for a plan keeps its turn open with a plan of three steps, one done, until
// the user stops it; every other prompt is echoed.
const SCENARIO = {
  steps: [
    { expect: 'session/prompt', params: { prompt: [{ text: { $contains: 'plano' } }] }, noReply: true, as: 'turn' },
    {
      plan: [
        { content: 'Ler o código', status: 'completed', priority: 'high' },
        { content: 'Escrever o conserto', status: 'in_progress', priority: 'high' },
        { content: 'Rodar os testes', status: 'pending', priority: 'medium' },
      ],
    },
    { chunk: 'Trabalhando no conserto.', messageId: 'm-work' },
    { expect: 'session/cancel', timeout: 300 },
    { respond: 'turn', result: { stopReason: 'cancelled' } },
  ],
};

// The CLI's own report offers one fix, which works.
const STANDIN = {
  vorrel: {
    commands: [
      { words: ['doctor', 'fix'], stdout: 'Removed the stale lock.' },
      { words: ['doctor'], stdoutJson: { ok: false, checks: [{ name: 'install', ok: true }, { name: 'lock', ok: false, message: 'stale lock file', fix: 'stale-lock' }] } },
    ],
  },
};

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Portuguese', lang: 'pt-BR', locale: 'pt-BR', fixtureNames: ['demo', 'Kanban', 'Terminal', 'bash'], wholeWords: true });
  const { snap } = walk;
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);
  const stored = (h) => JSON.parse(readFileSync(join(h.dataRoot, 'sessions_index.json'), 'utf8'));

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user pt-BR (${label}): a chat's actions, the task board, terminal tabs, voice settings and the doctor`, async () => {
      const socketPath = hostSocket('vorrel-e2e-pt');
      // the services the doctor probes: loopback ports nobody listens at
      const closed = `127.0.0.1:${await closedPort()}`;
      const host = await startHost({
        settings: { ...readySettings, locale: 'pt-BR' },
        prepare: seed,
        scenario: SCENARIO,
        standin: STANDIN,
        env: {
          VORREL_CONTROL_SOCKET: socketPath,
          SHELL: '/bin/bash',
          PS1: '$ ',
          VORREL_APP_AUTH_HOST: closed,
          VORREL_APP_CLI_CHAT_HOST: closed,
          VORREL_APP_API_HOST: closed,
        },
      });
      try {
        const { page, invoke, assertClean, close } = await openPage(host, { viewport, locale: 'pt-BR' });
        const problems = [];
        const look = async (where, name) => {
          problems.push(...(await walk.closerLook(page, `${label} ${where}`, THEIRS)));
          const cut = await page.evaluate(cutPlaceholders);
          if (cut.length) problems.push(`${label} ${where}: placeholders cut short ${JSON.stringify(cut)}`);
          if (name) await snap(page, `${label}-${name}`);
        };
        const keys = async (scope, where, options) => problems.push(...(await keyboardFaults(page, scope, `${label} ${where}`, options)));
        const step = walk.stepsOn(page, label, problems);
        /** Where the sidebar is a drawer (a phone), it is opened first. */
        const sidebar = async () => {
          const toggle = page.getByTestId('drawer-toggle');
          if ((await toggle.count()) && (await toggle.isVisible()) && (await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
          await page.getByTestId('sidebar').waitFor();
        };
        const rowOf = (id) => walk.chatRow(page, id);
        /** The chat `id` opened from the sidebar. */
        const openChat = async (id) => {
          await sidebar();
          await rowOf(id).locator('.session-item').click();
          await page.getByTestId('composer-input').waitFor();
        };
        /** Opens the menu of the chat `id` and answers it. */
        const menuOf = async (id) => {
          await sidebar();
          return walk.chatMenu(page, id);
        };
        const item = (menu, key) => menu.getByRole('menuitem', { name: say(key), exact: true });
        const send = async (text) => {
          await page.getByTestId('composer-input').fill(text);
          await page.getByTestId('composer-input').press('Enter');
        };
        const sent = async (text) => {
          await send(text);
          await waitFor(async () => (await page.getByTestId('chat').innerText()).includes(`You said: ${text}`), { ms: 30_000, what: `the reply to ${text}` });
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        };

        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'pt-BR' || null, { what: 'the page in Portuguese' });
        await page.waitForTimeout(400);

        await step('chat actions', async () => {
          await openChat('s-conversa');
          await page.getByTestId('chat').getByText('Use o comando make test.').waitFor();
          for (const text of ['primeira pergunta', 'segunda pergunta', 'terceira pergunta']) await sent(text);
          await look('chat', 'chat');

          // the menu from the keyboard: every item reached by Tab once it is open
          const menu = await menuOf('s-conversa');
          await look('chat menu', 'chat-menu');
          await keys('.session-menu', 'chat menu', { tabs: 60 });
          await page.keyboard.press('Escape');
          await menu.waitFor({ state: 'detached' });

          // renamed
          await item(await menuOf('s-conversa'), 'sidebar.rename').click();
          const input = page.getByRole('textbox', { name: say('sidebar.renameLabel') });
          await input.fill('Testes do carrinho');
          await look('renaming', 'renaming');
          await input.press('Enter');
          await rowOf('s-conversa').getByText('Testes do carrinho').waitFor();
          await waitFor(() => stored(host).find((r) => r.id === 's-conversa')?.title === 'Testes do carrinho', { what: 'the new title stored' });

          // exported as Markdown, in Portuguese, where the save dialog answered
          const target = join(host.base, 'conversa.md');
          await waitFor(() => existsSync(socketPath), { what: 'the control socket' });
          await control(socketPath, { inject: 'save_dialog', path: target });
          await item(await menuOf('s-conversa'), 'sidebar.export').click();
          await waitFor(() => existsSync(target), { what: 'the export at the answered path' });
          const text = readFileSync(target, 'utf8');
          if (!text.startsWith('# Testes do carrinho') || !text.includes('Use o comando make test.') || !text.includes(`## ${say('chatExport.role.user')}`))
            problems.push(`${label} export: ${JSON.stringify(text.slice(0, 300))}`);
          const english = walk.tellsIn(text);
          if (english.length) problems.push(`${label} export: English left in ${JSON.stringify(english)}`);
          await page.waitForTimeout(300);
          await look('exported', 'exported');

          // the last message dropped, after asking; then back to the first prompt
          const userCount = async () => (await invoke('session_messages', { id: 's-conversa' })).filter((m) => m.role === 'user').length;
          const before = await userCount();
          await item(await menuOf('s-conversa'), 'sidebar.rewind').click();
          const dialog = page.getByTestId('rewind-dialog');
          await dialog.getByTestId('rewind-point').first().waitFor();
          await page.waitForTimeout(300);
          await look('rewind', 'rewind');
          await keys('[data-testid="rewind-dialog"]', 'rewind', { tabs: 30 });
          await dialog.getByTestId('rewind-drop-last').click();
          const confirm = page.getByTestId('confirm-dialog');
          await confirm.waitFor();
          await look('rewind, drop asked', 'rewind-drop');
          await confirm.getByRole('button', { name: say('rewind.dropButton') }).click();
          await dialog.waitFor({ state: 'detached' });
          await waitFor(async () => (await userCount()) === before - 1, { what: 'the last prompt dropped' });
          await item(await menuOf('s-conversa'), 'sidebar.rewind').click();
          await dialog.getByTestId('rewind-point').filter({ hasText: 'primeira pergunta' }).click();
          await confirm.waitFor();
          await look('rewind asked', 'rewind-asked');
          await confirm.getByRole('button', { name: say('rewind.button') }).click();
          await dialog.waitFor({ state: 'detached' });
          await waitFor(async () => {
            const shown = await page.getByTestId('chat').innerText();
            return shown.includes('primeira pergunta') && !shown.includes('segunda pergunta');
          }, { what: 'the chat rewound to its first prompt' });
          await look('rewound', 'rewound');

          // forked: named in Portuguese, opened
          const count = stored(host).length;
          await item(await menuOf('s-conversa'), 'sidebar.fork').click();
          await waitFor(() => stored(host).length === count + 1, { what: 'the fork stored' });
          const fork = stored(host).find((r) => !['s-conversa', 's-plano'].includes(r.id));
          if (fork.title !== say('sidebar.forkTitle', { title: 'Testes do carrinho' })) problems.push(`${label} fork: titled ${JSON.stringify(fork.title)}`);
          await page.getByTestId('chat').getByText('primeira pergunta').first().waitFor();
          await look('forked', 'forked');
        });

        await step('task board', async () => {
          await openChat('s-plano');
          await send('faça um plano para o login');
          await page.getByTestId('transcript').getByText('Trabalhando no conserto.').waitFor({ timeout: 30_000 });
          const toggle = page.getByTestId('tasks-panel-toggle');
          await toggle.getByText(say('tasks.entry.tasksCount', { count: 1 })).waitFor({ timeout: 10_000 });
          await toggle.click();
          const task = page.getByTestId('tasks-panel').locator('[data-testid="task-row"][data-session-id="s-plano"]');
          await task.waitFor();
          await page.waitForTimeout(300);
          await look('tasks panel', 'tasks-panel');
          await keys('[data-testid="tasks-panel"]', 'tasks panel', { tabs: 60 });
          await task.getByTestId('task-board').click();
          const board = page.getByTestId('task-board');
          await board.getByTestId('task-board-in_progress').getByText('Escrever o conserto').waitFor();
          await look('plan board', 'plan-board');
          await keys('[data-testid="task-board"]', 'plan board', { tabs: 30 });
          await board.getByTestId('task-board-close').click();
          if (await page.getByTestId('tasks-panel').count()) await toggle.click();

          await page.getByTestId('tasks-kanban').click();
          const kanban = page.getByTestId('kanban-pane');
          await kanban.getByTestId('kanban-column-running').locator('[data-session-id="s-plano"]').waitFor();
          await page.waitForTimeout(300);
          await look('kanban', 'kanban');
          await keys('[data-testid="kanban-pane"]', 'kanban');
          await kanban.locator('[data-session-id="s-plano"]').click();
          await page.getByTestId('transcript').getByText('Trabalhando no conserto.').waitFor();
          await page.getByTestId('stop-button').click();
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
          await page.waitForTimeout(300);
          await look('turn stopped', 'stopped');

          // the operations, and the reliability centre with the chat's stalls and a bundle
          await page.evaluate(() => {
            const at = Date.now();
            localStorage.setItem('vorrel.stallHistory', JSON.stringify([
              { kind: 'stall', sessionId: 's-conversa', seconds: 40, at: at - 60_000, tier: 'pre_first_token' },
              { kind: 'stall', sessionId: 's-plano', seconds: 95, at: at - 30_000, tier: 'working_tools' },
            ]));
            window.dispatchEvent(new Event('vorrel-stall-history-change'));
          });
          await page.getByTestId('ops-entry').click();
          const ops = page.getByTestId('ops-modal');
          await ops.waitFor();
          await look('operations', 'operations');
          await keys('[data-testid="ops-modal"]', 'operations', { tabs: 40 });
          await ops.getByTestId('ops-reliability').click();
          const centre = page.getByTestId('reliability-center');
          await centre.getByTestId('stall-row').first().waitFor();
          await centre.getByTestId('ledger').waitFor();
          await page.waitForTimeout(500);
          await look('reliability centre', 'reliability');
          await keys('[data-testid="reliability-center"]', 'reliability centre', { tabs: 80 });
          // a bundle the user does not save, then one saved where the dialog answered
          await centre.getByTestId('reliability-bundle').click();
          const outcome = centre.getByTestId('reliability-bundle-outcome');
          await outcome.waitFor({ timeout: 30_000 });
          await look('reliability bundle not saved', 'reliability-unsaved');
          const bundle = join(host.base, 'suporte.zip');
          await control(socketPath, { inject: 'save_dialog', path: bundle });
          await centre.getByTestId('reliability-bundle').click();
          await outcome.getByText(say('tasks.rel.bundleSaved', { path: bundle })).waitFor({ timeout: 30_000 });
          await look('reliability bundle saved', 'reliability-saved');
          await centre.getByTestId('reliability-center-close').click();
        });

        await step('terminal tabs', async () => {
          await openChat('s-plano');
          if (!(await walk.echoInNewTerminal(page, 'echo olá-$((6*7))', 'olá-42'))) throw new Error('the line typed in a new terminal was not answered');
          await look('terminal', 'terminal');
          await keys('[data-testid="bottom-terminal"]', 'terminal', { tabs: 120 });
          // an SSH host named with a space: the tab says what is wrong in Portuguese
          await page.getByTestId('terminal-ssh-alias').fill('meu servidor');
          await page.getByTestId('terminal-ssh-alias').press('Enter');
          const refused = page.getByTestId('bottom-terminal').getByRole('alert');
          await refused.waitFor({ timeout: 15_000 });
          const said = await refused.innerText();
          await look('terminal, SSH name refused', 'terminal-ssh-refused');
          if (said !== say('terminal.error.badAlias', { alias: 'meu servidor' })) problems.push(`${label} terminal: the refused SSH name said as ${JSON.stringify(said)}`);
          // a shell that exits says how, and offers a new one
          await page.getByTestId('bottom-terminal').getByRole('tab').first().click();
          await page.keyboard.type('exit 4');
          await page.keyboard.press('Enter');
          await page.getByTestId('terminal-ended').first().getByText(say('terminal.exited', { code: '4' })).waitFor({ timeout: 15_000 });
          await look('terminal ended', 'terminal-ended');
        });

        await step('voice settings', async () => {
          await go(page, '#/settings/general/voice');
          const pane = page.getByTestId('settings-page-general-voice');
          await pane.getByTestId('voice-settings-save').waitFor();
          await page.waitForTimeout(600);
          await look('voice', 'voice');
          await keys('[data-testid="settings-overlay"]', 'voice');
          await pane.getByTestId('voice-stt-engine').selectOption('custom');
          await pane.getByTestId('voice-stt-base-url').fill('http://127.0.0.1:9/v1');
          await pane.getByTestId('voice-stt-model').fill('whisper-1');
          // the kinds of key are said in words; only the services' names stay as they are
          const kinds = await pane.getByTestId('voice-stt-key-provider').locator('option').allInnerTexts();
          for (const code of ['custom', 'local']) if (kinds.includes(code)) problems.push(`${label} voice: the key kind said as the code ${JSON.stringify(code)}`);
          await look('voice, another engine', 'voice-custom');
          await keys('[data-testid="settings-overlay"]', 'voice, another engine');
          await pane.getByTestId('voice-settings-save').click();
          await waitFor(async () => (await invoke('settings_get')).sttEngine === 'custom' || null, { what: 'the engine saved' });
          await page.waitForTimeout(400);
          await look('voice saved', 'voice-saved');
          // a test with no microphone says so in Portuguese, and no transcript
          await pane.getByTestId('voice-stt-test').click();
          await waitFor(async () => (await pane.getByTestId('voice-stt-test').isEnabled()) || null, { ms: 20_000, what: 'the test over' });
          await page.waitForTimeout(300);
          if (await pane.getByTestId('voice-stt-test-result').count()) problems.push(`${label} voice: a test without a microphone shows a transcript`);
          // what the test found stands beside its button, in sight
          const outcome = pane.locator('[role="alert"]').last();
          if (!(await outcome.count()) || !(await outcome.evaluate(inSight))) problems.push(`${label} voice: the test's outcome is not in sight beside its button`);
          await look('voice test', 'voice-test');
          await page.keyboard.press('Escape');
          await page.getByTestId('settings-overlay').waitFor({ state: 'detached', timeout: 5_000 });
        });

        await step('doctor', async () => {
          await go(page, '#/doctor');
          await page.getByTestId('doctor-summary').waitFor({ timeout: 30_000 });
          await page.getByTestId('doctor-cli-check-lock').waitFor();
          await page.waitForTimeout(600);
          await look('doctor', 'doctor');
          await keys('[data-testid="doctor-view"]', 'doctor');
          await page.getByTestId('doctor-fix-stale-lock').click();
          const fixed = page.getByTestId('doctor-fix-outcome-stale-lock');
          await fixed.getByText(say('doctor.fix.ok', { id: 'stale-lock' })).waitFor({ timeout: 30_000 });
          await look('doctor fix', 'doctor-fix');
          // a bundle the user does not save, then one saved
          await page.getByTestId('doctor-bundle').click();
          const outcome = page.getByTestId('doctor-bundle-outcome');
          await outcome.waitFor({ timeout: 30_000 });
          await look('doctor bundle not saved', 'doctor-unsaved');
          const target = join(host.base, 'suporte-doutor.zip');
          await control(socketPath, { inject: 'save_dialog', path: target });
          await page.getByTestId('doctor-bundle').click();
          await outcome.getByText(say('doctor.bundle.saved', { path: target })).waitFor({ timeout: 30_000 });
          // the probes: the services (none answers here) and the CLI's streaming output
          await page.getByTestId('doctor-net-run').click();
          await page.getByTestId('doctor-net').waitFor({ timeout: 60_000 });
          await page.waitForTimeout(300);
          // the route taken, in words rather than the host's codes
          const route = await page.getByTestId('doctor-net-summary').innerText();
          if (/\b(inherit|direct|use|manual|env|none|system_\w+)\b/.test(route)) problems.push(`${label} doctor network: the route said as ${JSON.stringify(route)}`);
          await look('doctor network', 'doctor-net');
          await page.getByTestId('doctor-stream-run').click();
          await page.getByTestId('doctor-stream').waitFor({ timeout: 60_000 });
          await page.waitForTimeout(300);
          await look('doctor streaming', 'doctor-stream');
          // the ledger of what the agent did
          await page.getByTestId('doctor-tab-ledger').click();
          await page.getByTestId('ledger').waitFor();
          await page.waitForTimeout(600);
          await look('ledger', 'ledger');
          await keys('[data-testid="doctor-view"]', 'ledger');
        });

        expectEqual(problems, [], `what the Portuguese reader met (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  // With a microphone: the dictation test of Settings › Voice tries the engine the user chose (a
  // local service that is not running, then the vendor's without a sign-in) and says in Portuguese
  // why it failed, beside its button.
  await check('new user pt-BR: the dictation test tries the chosen engine and says why it failed, in sight', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-pt-voice-e2e-'));
    const wav = join(base, 'tom.wav');
    writeToneWav(wav, 4);
    const closed = await closedPort();
    const browser = await launchWithMicrophone({ wav });
    const problems = [];
    try {
      for (const [label, viewport] of [
        ['desktop', DESKTOP],
        ['phone', PHONE],
      ]) {
        const host = await startHost({
          settings: { ...readySettings, locale: 'pt-BR', sttEngine: 'custom', sttCustomBaseUrl: `http://127.0.0.1:${closed}/v1` },
          prepare: seed,
        });
        const context = await browser.newContext({ viewport, locale: 'pt-BR' });
        try {
          await context.grantPermissions(['microphone'], { origin: new URL(host.url).origin });
          const page = await context.newPage();
          page.on('pageerror', (error) => problems.push(`${label}: page error ${error.message}`));
          await page.goto(host.url);
          await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
          await go(page, '#/settings/general/voice');
          const pane = page.getByTestId('settings-page-general-voice');
          await pane.getByTestId('voice-stt-engine').waitFor();
          await waitFor(async () => (await pane.getByTestId('voice-stt-engine').inputValue()) === 'custom' || null, { what: 'the stored engine' });
          const button = pane.getByTestId('voice-stt-test');
          await button.click();
          await waitFor(async () => (await button.isEnabled()) || null, { ms: 30_000, what: 'the test over' });
          await page.waitForTimeout(300);
          if (await pane.getByTestId('voice-stt-test-result').count()) problems.push(`${label}: the test of an engine not running shows a transcript`);
          const outcome = pane.locator('[role="alert"]').last();
          const said = (await outcome.count()) ? await outcome.innerText() : '';
          const want = say('voice.mic.failed', { error: say('voice.reason.localOffline') });
          if (said !== want) problems.push(`${label}: the failed test said as ${JSON.stringify(said)}`);
          else if (!(await outcome.evaluate(inSight))) problems.push(`${label}: the failed test said out of sight`);
          problems.push(...(await walk.closerLook(page, `${label} voice test failed`, THEIRS)));
          await snap(page, `${label}-voice-test-failed`);
          // back on the vendor's engine, without signing in: said so, in Portuguese
          await pane.getByTestId('voice-stt-engine').selectOption('official');
          await pane.getByTestId('voice-settings-save').click();
          await waitFor(async () => (await page.evaluate(() => window.__VORREL_INTERNALS__.invoke('settings_get'))).sttEngine === 'official' || null, { what: 'the engine saved' });
          await button.click();
          await waitFor(async () => (await button.isEnabled()) || null, { ms: 30_000, what: 'the second test over' });
          await page.waitForTimeout(300);
          const again = (await outcome.count()) ? await outcome.innerText() : '';
          if (again !== say('voice.mic.failed', { error: say('voice.reason.notSetUp') })) problems.push(`${label}: the test without a sign-in said as ${JSON.stringify(again)}`);
          problems.push(...(await walk.closerLook(page, `${label} voice test not signed in`, THEIRS)));
          await snap(page, `${label}-voice-test-not-signed-in`);
        } finally {
          await context.close();
          await host.stop();
        }
      }
      expectEqual(problems, [], 'what the Portuguese reader met testing dictation');
    } finally {
      await browser.close();
    }
  });
}
