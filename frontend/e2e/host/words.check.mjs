// The words a new user reads, against the real host and the agent CLI stand-in: counts take their
// plural form, ids and result codes are shown as names and sentences of the page's language, and
// the Automations page speaks of what this desktop really runs.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat } from './seed.mjs';

const VIEW = { width: 1440, height: 900 };
const GIT_ENV = {
  ...process.env,
  GIT_AUTHOR_NAME: 'Tester', GIT_AUTHOR_EMAIL: 'tester@example.invalid',
  GIT_COMMITTER_NAME: 'Tester', GIT_COMMITTER_EMAIL: 'tester@example.invalid', GIT_CONFIG_NOSYSTEM: '1',
};

const project = (id, name, path, trusted) => ({ id, name, path, trusted, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false });

/** A trusted project "demo" and an untrusted one "stranger", chats with stored journals, a git repository. */
function seedAll(host) {
  const demo = join(host.base, 'demo');
  const stranger = join(host.base, 'stranger');
  for (const dir of [demo, stranger]) mkdirSync(dir, { recursive: true });
  execFileSync('git', ['-C', demo, 'init', '-q', '-b', 'main'], { env: GIT_ENV });
  writeFileSync(join(demo, 'notes.md'), 'first\n');
  execFileSync('git', ['-C', demo, 'add', '-A'], { env: GIT_ENV });
  execFileSync('git', ['-C', demo, 'commit', '-q', '-m', 'start'], { env: GIT_ENV });
  writeFileSync(join(demo, 'untracked.txt'), 'new\n');
  writeFileSync(
    join(host.dataRoot, 'projects.json'),
    JSON.stringify([project('p-demo', 'demo', demo, true), project('p-stranger', 'stranger', stranger, false)], null, 2),
  );
  const sessions = [chat('s-words', 'Words chat'), chat('s-move', 'Move me')];
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify(sessions, null, 2));
  const journals = {
    's-words': [
      { id: 'u1', role: 'user', content: 'list the files', createdAt: NOW },
      { id: 'm1', role: 'tool', content: 'turn_cancelled|user_stop', createdAt: NOW, marker: 'turn_cancelled' },
    ],
    's-move': [],
  };
  for (const [id, rows] of Object.entries(journals)) {
    mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(rows));
  }
  mkdirSync(join(host.dataRoot, 'audit'), { recursive: true });
  const ledger = [
    { ts: NOW, sessionId: 's-words', projectPath: demo, toolName: 'bash', event: 'permission', permission: 'allow_once', summary: 'ls' },
    { ts: NOW, sessionId: 's-words', projectPath: demo, toolName: 'bash', event: 'tool_end', outcome: 'ok', summary: 'ls' },
  ];
  writeFileSync(join(host.dataRoot, 'audit', 'tool_ledger.jsonl'), ledger.map((l) => JSON.stringify(l)).join('\n') + '\n');
  host.demo = demo;
}

async function go(page, hash) {
  await page.evaluate((h) => (window.location.hash = h), hash);
}

async function optionTexts(select) {
  return select.locator('option').allInnerTexts();
}

function expectNone(expectEqual, texts, codes, what) {
  const raw = texts.filter((t) => codes.includes(t.trim()));
  expectEqual(raw, [], `${what}: no option shows a raw id`);
}

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check('words: one project, one instance, and the Automations page of a Linux desktop', async () => {
    const host = await startHost({ prepare: seedAll });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();

      // Batch agents with one of the projects chosen.
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-batch').click();
      const batch = page.getByTestId('batch-agents');
      await batch.getByTestId('batch-project').first().check();
      expectEqual(await batch.getByTestId('batch-agents-run').innerText(), 'Run in 1 project', 'the run button with one project');
      await shot(page, 'words-batch-one-project');
      await page.keyboard.press('Escape');

      // Automations: the intro, the keep-alive of this desktop and the effort names.
      await go(page, '#/automations');
      const view = page.getByTestId('automation-keepalive-about');
      await view.waitFor({ timeout: 30_000 });
      const about = await view.innerText();
      expectEqual(/systemd/.test(about) && !/LaunchAgent/.test(about), true, `the keep-alive text:\n${about}`);
      const whole = await page.locator('body').innerText();
      expectEqual(/LaunchAgent|launchd/.test(whole), false, 'the page names no macOS service');
      expectEqual(whole.includes('result of its last run'), false, 'the intro promises no result the list does not show');
      await page.getByTestId('automation-new').click();
      const efforts = await optionTexts(page.getByTestId('automation-effort'));
      expectEqual(efforts, ['Default effort', 'Low', 'Medium', 'High', 'Extra high'], 'the effort list');
      await shot(page, 'words-automations');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: counts take the plural forms of the page’s language', async () => {
    const host = await startHost({ prepare: seedAll });
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();
      await invoke('settings_set', { settings: { ...(await invoke('settings_get')), locale: 'ru' } });
      await page.reload();
      await page.getByTestId('composer-input').waitFor();
      await page.getByTestId('ops-entry').click();
      await page.getByTestId('ops-batch').click();
      const batch = page.getByTestId('batch-agents');
      await batch.getByTestId('batch-project').first().check();
      const run = batch.getByTestId('batch-agents-run');
      await waitFor(async () => (await run.innerText()) === 'Выполнить в 1 проекте', { what: 'the Russian singular', ms: 30_000 });
      await shot(page, 'words-batch-russian');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: a chat platform test and the bridge report say what they found', async () => {
    const host = await startHost({ prepare: seedAll });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();
      await go(page, '#/settings/remote_im/im');
      await page.getByTestId('remote-im-section').waitFor();
      await page.getByTestId('remote-im-add').click();
      const kinds = await optionTexts(page.getByTestId('remote-im-kind'));
      expectNone(expectEqual, kinds, ['feishu', 'lark', 'wps-agentspace', 'generic', 'qqbot', 'wps-xiezuo'], 'the platform list');
      expectEqual(kinds.includes('WPS AgentSpace') && kinds.includes('Feishu'), true, `the platform names: ${kinds.join(', ')}`);
      await page.getByTestId('remote-im-kind').selectOption('matrix');
      await page.getByTestId('remote-im-name').fill('home');
      await page.getByTestId('remote-im-secret-homeserver').fill('https://matrix.example.invalid');
      await page.getByTestId('remote-im-secret-access_token').fill('syt_abcdefghijklmnopqrstuvwxyz');
      await page.getByTestId('remote-im-secret-user_id').fill('@me:example.invalid');
      await page.getByTestId('remote-im-allow').fill('@me:example.invalid');
      await page.getByTestId('remote-im-save').click();
      await page.getByTestId('remote-im-test').click();
      const note = page.getByTestId('remote-im-form-note').filter({ hasText: 'Test passed' });
      await note.waitFor({ timeout: 30_000 });
      const said = await note.innerText();
      expectEqual(said, 'Test passed: the credentials are complete (checked here, not sent to the platform)', 'the test result');
      await page.getByTestId('remote-im-doctor').click();
      const report = await page.getByTestId('remote-im-doctor-report').innerText();
      expectEqual(/^1 instance stored, /.test(report), true, `the report: ${report}`);
      await shot(page, 'words-remote-im-test');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: pet looks, API dialects and dictation are named, not shown as ids', async () => {
    const host = await startHost({ prepare: seedAll });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();
      const mic = await waitFor(async () => {
        const title = await page.getByTestId('composer-mic').getAttribute('title');
        return title !== 'Dictate' && title;
      }, { what: 'the dictation state', ms: 30_000 });
      expectEqual(mic?.startsWith('Dictation is not available: no speech-to-text service is set up'), true, `the microphone's title: ${mic}`);

      await go(page, '#/settings/pet/look');
      await page.getByTestId('pet-expression').waitFor({ timeout: 30_000 });
      const expressions = await optionTexts(page.getByTestId('pet-expression'));
      expectNone(expectEqual, expressions, ['fier', 'blase', 'neutre', 'heureux'], 'the expressions');
      expectEqual(expressions.slice(0, 3), ['Proud', 'Unimpressed', 'Neutral'], 'the first expressions');
      const shapes = await optionTexts(page.getByTestId('pet-shape'));
      expectEqual(shapes.slice(0, 2), ['Egg', 'Hexagon'], 'the first shapes');
      const colours = await optionTexts(page.getByTestId('pet-color'));
      expectEqual(colours.includes('Green') && !colours.includes('green'), true, `the colours: ${colours.join(', ')}`);
      await shot(page, 'words-pet-look');

      await go(page, '#/settings/general/voice');
      const status = page.getByTestId('voice-status');
      await status.filter({ hasText: 'not available' }).waitFor({ timeout: 30_000 });
      const line = await status.innerText();
      expectEqual(line.includes('not_available'), false, `the dictation status: ${line}`);
      // the reason's own parentheses stand in no others
      expectEqual(line.startsWith('Dictation: not available — no speech-to-text service is set up ('), true, `the dictation status: ${line}`);

      await go(page, '#/settings/account/providers');
      await page.getByTestId('providers-add').click();
      const dialects = await optionTexts(page.getByTestId('provider-form').locator('select').first());
      expectEqual(dialects, ['Chat Completions API', 'Responses API', 'Messages API'], 'the API dialects');
      await shot(page, 'words-provider-dialect');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: the audit ledger names its events, answers and chats', async () => {
    const host = await startHost({ prepare: seedAll });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();
      await go(page, '#/settings/runtime/audit');
      const ledger = page.getByTestId('settings-page-runtime-audit');
      await ledger.getByTestId('ledger-row').first().waitFor({ timeout: 30_000 });
      const events = await optionTexts(ledger.getByTestId('ledger-event'));
      expectEqual(events, ['All events', 'Tool started', 'Tool finished', 'Permission answer'], 'the event filter');
      await ledger.getByTestId('ledger-list').getByText('Words chat').first().waitFor();
      const rows = await ledger.getByTestId('ledger-list').innerText();
      for (const raw of ['allow_once', 's-words', 'tool_end', 'permission\t']) {
        expectEqual(rows.includes(raw), false, `the rows show "${raw}":\n${rows}`);
      }
      expectEqual(rows.includes('Allowed once') && rows.includes('Words chat') && rows.includes('Succeeded'), true, `the rows:\n${rows}`);
      // the times as the reader's clock writes them, and no answer's code where the pointer rests
      const shown = await ledger.getByTestId('ledger-list').evaluate((list) => ({
        times: [...list.querySelectorAll('time')].map((n) => n.textContent ?? ''),
        titles: [...list.querySelectorAll('[title]')].map((n) => n.getAttribute('title') ?? ''),
      }));
      expectEqual(shown.times.length > 0 && shown.times.every((x) => x !== '' && !/\d{4}-\d\d-\d\dT/.test(x)), true, `the times: ${shown.times.join(' | ')}`);
      expectEqual(shown.titles.filter((x) => /^(allow|reject)_/.test(x)), [], 'the answers\' codes in the tooltips');
      await ledger.getByTestId('ledger-session').selectOption({ label: 'Words chat' });
      expectEqual(await ledger.getByTestId('ledger-row').count(), 2, 'the chat filter keeps the chat’s lines');
      await shot(page, 'words-audit-ledger');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('words: a refused move, the Markdown export and git say it in sentences', async () => {
    const host = await startHost({
      prepare: seedAll,
      standin: {
        vorrel: {
          commands: [
            { prefix: ['worktree', 'db'], stderr: 'error: unrecognized subcommand (expected: worktree db path|stats|rebuild)', exit: 2 },
          ],
        },
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: VIEW });
      await page.getByTestId('composer-input').waitFor();
      const openMenu = async (id) => {
        const row = page.locator(`[data-session-id="${id}"]`);
        await row.hover();
        await row.locator('.session-menu-button').click();
        return row;
      };

      // Moving a chat into the untrusted project is refused in words.
      let row = await openMenu('s-move');
      await row.getByTestId('session-move').click();
      await row.getByTestId('session-move-target').selectOption({ label: 'stranger' });
      const banner = page.getByTestId('notice-banner').filter({ hasText: 'not moved' });
      await banner.waitFor({ timeout: 30_000 });
      const said = await banner.innerText();
      expectEqual(said.includes('session_move_untrusted'), false, `the banner: ${said}`);
      expectEqual(said.includes('Trust that project first.'), true, `the banner: ${said}`);
      await shot(page, 'words-move-refused');

      // The export of a chat whose reply was stopped.
      row = await openMenu('s-words');
      const [download] = await Promise.all([page.waitForEvent('download'), row.getByTestId('session-export').click()]);
      const text = readFileSync(await download.path(), 'utf8');
      expectEqual(/turn_cancelled|user_stop|## tool/.test(text), false, `the export:\n${text}`);
      expectEqual(text.includes('You stopped the reply.'), true, `the export:\n${text}`);

      // Git: the committed text of a new file, and the agent CLI's worktree records.
      await page.getByTestId('sidebar').getByRole('button', { name: 'Words chat' }).click();
      const panel = page.getByTestId('git-panel');
      const file = panel.getByTestId('git-file').filter({ hasText: 'untracked.txt' });
      await file.getByRole('button', { name: 'Committed' }).click();
      const shown = panel.getByTestId('git-committed');
      await shown.waitFor({ timeout: 30_000 });
      await waitFor(async () => (await shown.innerText()).trim() !== '', { what: 'the committed view' });
      const committed = await shown.innerText();
      expectEqual(committed.includes('fatal:'), false, `the committed view: ${committed}`);
      expectEqual(committed.includes('untracked.txt is not in the last commit.'), true, `the committed view: ${committed}`);
      await panel.getByRole('tab', { name: 'Worktrees' }).click();
      const db = panel.getByTestId('git-cli-db');
      await db.waitFor({ timeout: 30_000 });
      const dbText = await db.innerText();
      expectEqual(/unrecognized subcommand|requires Vorrel/.test(dbText), false, `the database line: ${dbText}`);
      expectEqual(dbText.startsWith('Database: not available (The agent CLI on this computer cannot do this yet'), true, `the database line: ${dbText}`);
      await shot(page, 'words-git-worktrees');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
