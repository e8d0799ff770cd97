// End-to-end checks of the built front end in Debian's Chromium, under the content security policy.
//
//   node e2e/run.mjs [pattern]     every check, or those whose names the pattern matches
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inlineScripts } from '../scripts/csp.mjs';
import { artifactsDir as artifacts, checkBrowserPath, chromium, countWhenQuiet } from './browser.mjs';
import { startServer } from './server.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const distDir = process.env.VORREL_DIST_DIR ?? join(here, '../../dist');
const mockHostScript = readFileSync(join(here, '../mock/mockHost.js'), 'utf8');
const TOKEN = 'e2e-token_1';
const SPLASH_HOST = 'vorrel.test';
const SECTIONS = [
  ['general', 'composer'], ['appearance', 'theme'], ['account', 'official'], ['archived', ''], ['pet', 'look'],
  ['extensions', 'plugins'], ['runtime', 'cli'], ['remote_im', 'im'], ['shortcuts', ''], ['about', ''],
];

const only = process.argv[2] ? new RegExp(process.argv[2]) : null;
const results = [];
async function check(name, fn) {
  if (only && !only.test(name)) return;
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok - ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

/** A page that records policy violations and page errors. */
async function openPage(context, { scenario } = {}) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/i.test(msg.text())) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  if (scenario) {
    await page.addInitScript((s) => {
      window.__VORREL_MOCK_SCENARIO__ = s;
    }, scenario);
    await page.addInitScript({ content: mockHostScript });
  }
  const assertClean = async () => {
    const violations = await page.evaluate(() => window.__cspViolations);
    const all = [...problems, ...violations.map((v) => `violation: ${v}`)];
    if (all.length) throw new Error(`policy problems:\n${all.join('\n')}`);
  };
  return { page, assertClean };
}

const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });

mkdirSync(artifacts, { recursive: true });
const server = await startServer({
  distDir,
  mirrorToken: TOKEN,
  mirrorResults: { 'projects.list': [], 'sessions.list': [] },
});
const origin = `http://127.0.0.1:${server.port}`;
const splashOrigin = `http://${SPLASH_HOST}:${server.port}`;
// launch() gives every run a fresh temporary --user-data-dir of its own; launched when a check
// first asks for it, so that a run whose pattern picks no check starts none
let launched = null;
const launch = () =>
  (launched ??= chromium.launch({
    executablePath: checkBrowserPath,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // the splash checks need a host name other than localhost/127.0.0.1; it still resolves to 127.0.0.1
      `--host-resolver-rules=MAP ${SPLASH_HOST} 127.0.0.1`,
    ],
  }));
const browser = { newContext: async (options) => (await launch()).newContext(options) };

try {
  await check('the build keeps the three inline boot scripts byte for byte', async () => {
    const source = inlineScripts(readFileSync(join(here, '../index.html'), 'utf8'));
    const built = inlineScripts(readFileSync(join(distDir, 'index.html'), 'utf8'));
    expectEqual(built.length, 3, 'inline scripts in dist/index.html');
    expectEqual(built, source, 'inline scripts');
  });

  for (const [locale, scheme, title, subtitle, lang, background] of [
    ['de-DE', 'dark', 'Willkommen bei Vorrel', 'Vorrel Build wird geprüft…', 'de', 'rgb(13, 13, 13)'],
    ['pt-PT', 'light', 'Boas-vindas ao Vorrel', 'Verificando o Vorrel Build…', 'pt-BR', 'rgb(244, 244, 246)'],
    ['zh-HK', 'dark', '歡迎使用 Vorrel', '正在偵測 Vorrel Build…', 'zh-TW', 'rgb(13, 13, 13)'],
  ]) {
    await check(`boot splash in the browser language ${locale} (${scheme}) before any bundle script runs`, async () => {
      const context = await browser.newContext({ locale, colorScheme: scheme, viewport: { width: 900, height: 600 } });
      const { page, assertClean } = await openPage(context);
      await page.route(/\/assets\/.*\.js$/, (route) => route.abort());
      const response = await page.goto(`${splashOrigin}/`);
      if (!response.headers()['content-security-policy']?.includes("script-src 'self' 'sha256-")) {
        throw new Error('the page came without the policy header');
      }
      await page.waitForFunction(() => document.readyState !== 'loading');
      const seen = await page.evaluate(() => ({
        title: document.querySelector('.boot-title')?.textContent,
        subtitle: document.querySelector('.boot-subtitle')?.textContent,
        lang: document.documentElement.lang,
        theme: document.documentElement.dataset.theme,
        gate: getComputedStyle(document.querySelector('.boot-gate')).display,
        background: getComputedStyle(document.querySelector('.boot-gate')).backgroundColor,
      }));
      expectEqual(seen, { title, subtitle, lang, theme: scheme, gate: 'flex', background }, 'splash');
      await shot(page, `splash-${locale}`);
      await assertClean();
      await context.close();
    });
  }

  await check('the splash is hidden on a development host name', async () => {
    const context = await browser.newContext({ locale: 'en-US' });
    const { page, assertClean } = await openPage(context);
    await page.route(/\/assets\/.*\.js$/, (route) => route.abort());
    await page.goto(`${origin}/`);
    const state = await page.evaluate(() => {
      const gate = document.querySelector('.boot-gate');
      return [gate.getAttribute('data-dev-hide'), getComputedStyle(gate).display];
    });
    expectEqual(state, ['1', 'none'], 'gate');
    await assertClean();
    await context.close();
  });

  await check('with the theme left to the system, the page paints the theme the host reports', async () => {
    const context = await browser.newContext();
    const { page, assertClean } = await openPage(context, { scenario: { osTheme: 'dark' } });
    await page.goto(`${origin}/`);
    await page.waitForSelector('html[data-theme="dark"]');
    await page.evaluate(() => localStorage.setItem('vorrel-app.theme', 'light'));
    await page.reload();
    await page.waitForSelector('[data-testid="chat-empty"]');
    expectEqual(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light', 'a chosen theme stays');
    await assertClean();
    await context.close();
  });

  await check('the policy is in force: an inline script without a listed hash is blocked', async () => {
    const context = await browser.newContext();
    const { page } = await openPage(context, { scenario: {} });
    await page.goto(`${origin}/`);
    await page.waitForSelector('[data-testid="chat-empty"]');
    const ran = await page.evaluate(async () => {
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 50));
      return { ran: window.__inlineRan, violations: window.__cspViolations.length };
    });
    expectEqual(ran, { ran: false, violations: 1 }, 'inline script');
    await context.close();
  });

  await check('pet and theme-editor fragments choose their pages with the splash hidden', async () => {
    const context = await browser.newContext();
    for (const [hash, attribute, selector] of [
      ['#/pet?size=96', 'data-pet-shell', '.pet-body'],
      ['#/theme-editor', 'data-theme-editor-shell', '.theme-editor'],
    ]) {
      const { page, assertClean } = await openPage(context, { scenario: { label: 'pet' } });
      await page.goto(`${splashOrigin}/${hash}`);
      await page.waitForSelector(selector);
      const state = await page.evaluate((a) => [document.documentElement.getAttribute(a), document.querySelector('.boot-gate')], attribute);
      expectEqual(state, ['1', null], hash);
      await assertClean();
      await page.close();
    }
    await context.close();
  });

  await check('a part whose chunk cannot be loaded says so in the reader’s language and reloads, in place of a blank window', async () => {
    const context = await browser.newContext({ locale: 'fr-FR' });
    const { page } = await openPage(context, { scenario: { label: 'pet' } });
    let refuse = true;
    await page.route(/\/assets\/ThemeEditorApp-[^/]*\.js$/, (route) => (refuse ? route.abort() : route.continue()));
    await page.goto(`${origin}/#/theme-editor`);
    const failed = page.getByTestId('part-failed');
    await failed.waitFor();
    const words = await failed.innerText();
    if (!words.includes('Une erreur s’est produite')) throw new Error(`the failed part reads ${JSON.stringify(words)}`);
    refuse = false;
    await failed.getByRole('button', { name: 'Recharger la page' }).click();
    await page.waitForSelector('.theme-editor');
    await page.close();
    await context.close();
  });

  await check('the chat view shows the empty state with no sessions, and a sent message streams back', async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 700 } });
    const { page, assertClean } = await openPage(context, { scenario: { projects: [], sessions: [] } });
    await page.goto(`${origin}/`);
    const empty = page.getByTestId('chat-empty');
    await empty.waitFor();
    const text = await empty.innerText();
    if (!text.includes('No sessions yet')) throw new Error(`empty state reads ${JSON.stringify(text)}`);
    await shot(page, 'chat-empty');
    const calls = await page.evaluate(() => window.__VORREL_MOCK__.calls.map((c) => c.command));
    for (const command of ['projects_list', 'sessions_list']) {
      if (!calls.includes(command)) throw new Error(`${command} was not called: ${calls}`);
    }
    await page.getByTestId('composer-input').fill('hello there');
    await page.keyboard.press('Enter');
    await page.getByText('Mock reply to: hello there').waitFor();
    await page.getByTestId('transcript').getByText('hello there', { exact: true }).waitFor();
    await page.getByTestId('sidebar').getByRole('button', { name: 'hello there' }).waitFor();
    // the message opens a chat of its own: it is made first, and the message is sent into it
    const made = await page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'session_create' || c.command === 'session_send'));
    expectEqual(made.map((c) => c.command), ['session_create', 'session_send'], 'the calls of the first send');
    const sent = made[1].args;
    expectEqual({ ...sent, sessionId: /^mock-created-/.test(sent.sessionId) }, { text: 'hello there', displayText: null, attachments: null, sessionId: true }, 'session_send');
    await shot(page, 'chat-streamed');
    await assertClean();
    await context.close();
  });

  await check('a conversation renders markdown, code, a formula and a tool card; prompts and the stall banner answer in place', async () => {
    const reply = [
      'Here is **the plan** with a [link](https://example.com/docs).',
      '',
      '```ts',
      'const answer: number = 42;',
      '```',
      '',
      'Energy: $E = mc^2$',
      '',
      '<img src=x onerror="window.__xss = 1">',
    ].join('\n');
    const scenario = {
      projects: [{ id: 'p1', name: 'demo', path: '/work/demo', trusted: true }],
      sessions: [{ id: 's1', projectId: 'p1', title: 'First chat', updatedAt: '2026-01-01T00:00:00Z' }],
      messages: { s1: [] },
      reply,
      tool: { toolCallId: 't1', title: 'Read file', kind: 'read', detail: 'src/main.ts' },
      skills: [{ name: 'review', description: 'Review the diff', source: 'project' }],
    };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1200, height: 900 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.goto(`${origin}/`);
    await page.getByTestId('sidebar').getByRole('button', { name: 'First chat' }).click();
    await page.getByTestId('composer-input').fill('explain');
    await page.keyboard.press('Enter');
    const transcript = page.getByTestId('transcript');
    await transcript.locator('.katex').first().waitFor();
    await transcript.locator('code.hljs.language-ts .hljs-keyword').first().waitFor();
    await transcript.locator('strong', { hasText: 'the plan' }).waitFor();
    await transcript.getByTestId('tool-card').getByText('Read file').waitFor();
    await transcript.getByTestId('tool-card').getByText('Done').waitFor();
    expectEqual(await page.evaluate(() => [window.__xss ?? null, document.querySelectorAll('.markdown img').length]), [null, 0], 'raw HTML stayed inert');
    await transcript.getByRole('link', { name: 'link' }).click();
    const opened = await page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'open_external_url'));
    expectEqual(opened.map((c) => c.args), [{ url: 'https://example.com/docs' }], 'link opened through the host');
    expectEqual(page.url(), `${origin}/`, 'the page did not navigate');
    await shot(page, 'conversation');

    // permission bar: three buttons, the answer carries the matched option
    await page.evaluate(() =>
      window.__VORREL_MOCK__.emit('session://permission', {
        sessionId: 's1', rpcId: 7, toolName: 'bash', title: 'Run command', preview: 'npm test', scopeKey: 'bash:npm',
        options: [{ optionId: 'once', kind: 'allow_once', name: 'Allow' }, { optionId: 'no', kind: 'reject_once', name: 'Reject' }],
      }),
    );
    const bar = page.getByTestId('permission-bar');
    await bar.getByText('bash: npm test').waitFor();
    await shot(page, 'permission-bar');
    // a message written while the prompt waits is neither sent nor queued, and stays in the composer
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://state', { sessionId: 's1', state: 'awaiting_permission' }));
    const sendsBefore = await page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'session_send').length);
    await page.getByTestId('composer-input').fill('not yet');
    await page.getByTestId('composer-input').press('Enter');
    await page.getByTestId('toast').getByText('Resolve the permission prompt first').waitFor();
    expectEqual(await page.getByTestId('composer-input').inputValue(), 'not yet', 'composer text kept');
    expectEqual(await page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'session_send').length), sendsBefore, 'sends');
    expectEqual(await page.getByTestId('queue-panel').count(), 0, 'queue panel');
    await page.getByTestId('composer-input').fill('');
    await bar.getByRole('button', { name: 'Allow for session' }).click();
    await bar.waitFor({ state: 'detached' });
    const resolved = await page.evaluate(() => window.__VORREL_MOCK__.calls.find((c) => c.command === 'session_resolve_permission'));
    expectEqual(
      resolved.args,
      { rpcId: 7, decision: 'allow_session', optionId: 'once', scopeKey: 'bash:npm', sessionId: 's1',
        options: [{ optionId: 'once', kind: 'allow_once', name: 'Allow' }, { optionId: 'no', kind: 'reject_once', name: 'Reject' }], toolName: 'bash' },
      'session_resolve_permission',
    );

    // question form: a multi-select answer is the labels joined by ", "
    await page.evaluate(() =>
      window.__VORREL_MOCK__.emit('session://ask_user', {
        sessionId: 's1', rpcId: 8,
        questions: [
          { id: 'q1', question: 'Which parts?', multiSelect: true, options: [{ id: 'a', label: 'API' }, { id: 'b', label: 'UI' }] },
          { id: 'q2', question: 'When?', options: [{ id: 'now', label: 'Now' }] },
        ],
      }),
    );
    const form = page.getByTestId('question-form');
    await form.waitFor();
    await form.getByRole('button', { name: 'API' }).click();
    await form.getByRole('button', { name: 'UI' }).click();
    if (await form.getByRole('button', { name: 'Submit' }).isEnabled()) throw new Error('Submit enabled with one question unanswered');
    await form.getByPlaceholder('Type your answer…').nth(1).fill('tomorrow');
    await shot(page, 'question-form');
    await form.getByRole('button', { name: 'Submit' }).click();
    await form.waitFor({ state: 'detached' });
    const asked = await page.evaluate(() => window.__VORREL_MOCK__.calls.find((c) => c.command === 'session_resolve_ask_user'));
    expectEqual(asked.args, { decision: 'accepted', answers: { 'Which parts?': 'API, UI', 'When?': 'tomorrow' }, rpcId: 8, sessionId: 's1' }, 'answers');

    // stall banner of the viewed session; one of another session shows nothing
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://stream_stall', { sessionId: 'other', stallSeconds: 40 }));
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://stream_stall', { sessionId: 's1', stallSeconds: 61.6, tier: 'pre_first_token' }));
    const stall = page.getByTestId('stall-banner');
    await stall.getByText('No first token yet. Keep waiting, or end this turn and retry.').waitFor();
    await stall.getByText('No tokens or tool progress for about 62s. Keep waiting or end this turn.').waitFor();
    await shot(page, 'stall-banner');
    await stall.getByRole('button', { name: 'Keep waiting' }).click();
    await stall.waitFor({ state: 'detached' });

    // a stalled turn the host closed for good: the banner goes and a toast says the reply was kept
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://stream_stall', { sessionId: 's1', stallSeconds: 90, tier: 'post_output' }));
    await stall.waitFor();
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://stream_stall_hard_end', { sessionId: 's1', stallSeconds: 90 }));
    await stall.waitFor({ state: 'detached' });
    await page.getByText('Turn was closed after Host recovery — your reply was kept.').waitFor();

    // a failed turn becomes a classified error with its two actions
    await page.evaluate(() => window.__VORREL_MOCK__.emit('session://turn_error', {
      sessionId: 's1', messageId: 'err-1', code: 'PROVIDER_ERROR', message: 'HTTP 429', content: 'HTTP 429: too many requests',
    }));
    const deck = page.getByTestId('error-banner');
    await deck.getByText('Rate limited').waitFor();
    expectEqual(await deck.getAttribute('data-code'), 'RATE_LIMITED', 'error code');
    await page.getByTestId('transcript').getByText('Rate limited The service is busy. Wait a minute and send again.').waitFor();

    // the slash menu offers built-ins before skills and inserts a skill reference
    await page.getByTestId('composer-input').fill('please /rev');
    await page.getByTestId('slash-menu').getByText('/review').click();
    expectEqual(await page.getByTestId('composer-input').inputValue(), 'please [[skill:review]] ', 'composer text');
    await assertClean();
    await context.close();
  });

  // agent text -> what may not be in its rendered message, what must be, and text it must still show
  const AGENT_TEXT = [
    ['a script element', 'Before <script>window.__xss = "script"</script> after', ['script'], ['p'], '<script>'],
    ['an onerror attribute', '<video src="x" onerror="window.__xss = \'video\'"></video><b onerror="window.__xss = \'b\'">b</b>', ['video', 'b', '[onerror]'], ['p'], 'onerror='],
    [
      'a javascript: link',
      // a reference link takes the same address filter as an inline one
      '[inline](javascript:window.__xss=1) <javascript:window.__xss=2> [reference][r]\n\n[r]: JavaScript:window.__xss=3',
      ['[href]'],
      ['p'],
      'inline',
    ],
    ['an iframe', '<iframe src="https://example.com" srcdoc="<b>x</b>"></iframe>', ['iframe', '[srcdoc]'], [], '<iframe'],
    ['a formula that asks for a link', '$\\href{javascript:window.__xss=4}{x}$', ['a', '[href]'], ['.katex'], ''],
    [
      'ordinary markdown',
      '# Title\n\n**bold** _em_ ~~gone~~\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[docs](https://example.com/docs "Docs") and [mail](mailto:team@example.com)',
      [],
      ['h1', 'strong', 'em', 'del', 'ul > li + li', 'table td', 'a[href="https://example.com/docs"][title="Docs"][data-external="true"]', 'a[href="mailto:team@example.com"]'],
      'bold',
    ],
    ['code', '```ts\nconst x: number = 1;\n```\n\nand `inline`', [], ['pre code.hljs.language-ts .hljs-keyword', 'p > code'], 'const x'],
    [
      'a KaTeX formula',
      '$$\n\\frac{a}{b}\n$$\n\nand $E = mc^2$',
      [],
      ['.katex-display .katex-html[aria-hidden="true"] .mfrac', '.katex-display .katex-mathml math mfrac', 'p .katex-mathml math msup'],
      '',
    ],
  ];

  await check('agent text renders sanitised: script, event handlers, javascript: links and frames are gone, markdown, code and formulas stay; only web links go to the host', async () => {
    const messages = AGENT_TEXT.map(([, content], i) => ({ id: `case${i}`, role: 'assistant', content, createdAt: '2026-01-01T00:00:00Z' }));
    const scenario = { sessions: [{ id: 's1', title: 'Rendered', updatedAt: '2026-01-01T00:00:00Z' }], messages: { s1: messages } };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 2400 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.goto(`${origin}/`);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Rendered' }).click();
    await page.waitForFunction((n) => document.querySelectorAll('[id^="msg-case"] .markdown:not(.pre)').length === n, AGENT_TEXT.length);
    for (const [i, [what, , gone, kept, shown]] of AGENT_TEXT.entries()) {
      const seen = await page.evaluate(
        ({ id, gone, kept }) => {
          const root = document.querySelector(`#${id} .markdown`);
          return {
            gone: gone.filter((s) => root.querySelector(s)),
            missing: kept.filter((s) => !root.querySelector(s)),
            handlers: [...root.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((a) => a.startsWith('on'))),
            text: root.textContent,
          };
        },
        { id: `msg-case${i}`, gone, kept },
      );
      expectEqual([seen.gone, seen.missing, seen.handlers], [[], [], []], `${what}: elements left, missing, handlers`);
      if (!seen.text.includes(shown)) throw new Error(`${what}: ${JSON.stringify(shown)} is not shown in ${JSON.stringify(seen.text)}`);
    }
    expectEqual(await page.evaluate(() => window.__xss ?? null), null, 'agent code ran');

    // only web links go to the host, which refuses any other scheme
    const markdown = page.locator('#msg-case5 .markdown');
    await markdown.getByRole('link', { name: 'mail' }).click();
    await markdown.getByRole('link', { name: 'docs' }).click();
    const opened = () => page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'open_external_url').map((c) => c.args.url));
    for (let i = 0; i < 50 && (await opened()).length === 0; i += 1) await page.waitForTimeout(20);
    expectEqual(await opened(), ['https://example.com/docs'], 'links opened through the host');
    expectEqual(page.url(), `${origin}/`, 'the page did not navigate');
    await shot(page, 'agent-text');
    await assertClean();
    await context.close();
  });

  await check('messages written during a turn wait in the chat queue and go out in order', async () => {
    const scenario = {
      sessions: [{ id: 's1', title: 'Queue chat', updatedAt: '2026-01-01T00:00:00Z' }],
      messages: { s1: [] },
      reply: 'one two three four five six seven eight nine ten eleven twelve',
      // long enough (about 3.6 s a turn) for the two messages after it to be typed while it
      // streams, on a machine whose other suites keep the CPU busy
      replyInterval: 300,
    };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.goto(`${origin}/`);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Queue chat' }).click();
    const input = page.getByTestId('composer-input');
    await input.fill('first');
    await input.press('Enter');
    await page.getByTestId('stop-button').waitFor();
    for (const text of ['second', 'third']) {
      await input.fill(text);
      await input.press('Enter');
    }
    await page.getByTestId('queue-panel').getByText('2 queued in this chat').waitFor();
    await shot(page, 'send-queue');
    const sent = () => page.evaluate(() => window.__VORREL_MOCK__.calls.filter((c) => c.command === 'session_send').map((c) => c.args.text));
    for (let i = 0; i < 300 && (await sent()).length < 3; i += 1) await page.waitForTimeout(100);
    expectEqual(await sent(), ['first', 'second', 'third'], 'send order');
    await page.getByTestId('queue-panel').waitFor({ state: 'detached' });
    await assertClean();
    await context.close();
  });

  await check('session actions in the sidebar, /compact and /yolo reach the host with their arguments', async () => {
    const scenario = {
      projects: [{ id: 'p1', name: 'demo', path: '/work/demo', trusted: false }],
      sessions: [
        { id: 's1', projectId: 'p1', title: 'Alpha', updatedAt: '2026-01-02T00:00:00Z' },
        { id: 's2', projectId: 'p1', title: 'Beta', updatedAt: '2026-01-01T00:00:00Z' },
      ],
      messages: { s1: [{ id: 'u1', role: 'user', content: 'hi', createdAt: '2026-01-02T00:00:00Z' }] },
      settings: { permissionPolicy: 'ask' },
    };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.goto(`${origin}/`);
    const calls = (command) =>
      page.evaluate((c) => window.__VORREL_MOCK__.calls.filter((x) => x.command === c).map((x) => x.args), command);
    const menu = async (id, item) => {
      const row = page.locator(`[data-session-id="${id}"]`);
      await row.hover();
      await row.getByRole('button', { name: 'Session actions' }).click();
      await row.getByRole('menuitem', { name: item }).click();
    };

    await menu('s1', 'Rename');
    await page.getByRole('textbox', { name: 'Session title' }).fill('Alpha renamed');
    await page.keyboard.press('Enter');
    await page.getByTestId('sidebar').getByRole('button', { name: 'Alpha renamed' }).waitFor();
    expectEqual(await calls('session_rename'), [{ id: 's1', title: 'Alpha renamed' }], 'session_rename');

    await menu('s2', 'Archive');
    await page.getByTestId('sidebar').getByRole('button', { name: 'Show archived (1)' }).waitFor();
    expectEqual(await calls('session_set_archived'), [{ id: 's2', archived: true }], 'session_set_archived');

    await menu('s1', 'Delete');
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Cancel' }).click();
    expectEqual(await calls('session_delete'), [], 'delete cancelled');
    await menu('s1', 'Delete');
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Delete' }).click();
    await page.locator('[data-session-id="s1"]').waitFor({ state: 'detached' });
    expectEqual(await calls('session_delete'), [{ id: 's1' }], 'session_delete');

    await page.getByTestId('sidebar').getByRole('button', { name: 'Trust' }).click();
    await page.getByTestId('sidebar').getByLabel('Trusted').waitFor();
    expectEqual(await calls('project_trust'), [{ id: 'p1' }], 'project_trust');

    // /compact with an empty note sends exactly "/compact"
    await page.getByTestId('sidebar').getByRole('button', { name: 'Show archived (1)' }).click();
    await page.getByTestId('sidebar').getByRole('button', { name: 'Beta' }).click();
    const input = page.getByTestId('composer-input');
    await input.fill('/compact');
    await input.press('Enter');
    const dialog = page.getByTestId('compact-dialog');
    await dialog.locator('textarea').fill('');
    await dialog.getByRole('button', { name: 'Compact' }).click();
    await dialog.waitFor({ state: 'detached' });
    expectEqual((await calls('session_send')).map((a) => a.text), ['/compact'], 'compaction message');

    // /yolo needs two confirmations; cancelling the second leaves the policy alone
    for (const [second, expected] of [['Cancel', []], ['Full', [{ policy: 'always_approve', projectId: 'p1', sessionId: 's2' }]]]) {
      await input.fill('/yolo');
      await input.press('Enter');
      await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Confirm' }).click();
      await page.getByTestId('confirm-dialog').getByText('Really enable Always approve (YOLO)? Tools run without prompts.').waitFor();
      await page.getByTestId('confirm-dialog').getByRole('button', { name: second }).click();
      await page.getByTestId('confirm-dialog').waitFor({ state: 'detached' });
      await page.waitForTimeout(50);
      expectEqual(await calls('session_set_policy'), expected, `policy after ${second}`);
    }
    await assertClean();
    await context.close();
  });

  await check('a permission time-out denies the request once when it runs out', async () => {
    const scenario = { sessions: [{ id: 's1', title: 'Timed', updatedAt: '2026-01-01T00:00:00Z' }], messages: { s1: [] } };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.addInitScript(() => window.localStorage.setItem('vorrel.permissionTimeoutSec', '1'));
    await page.goto(`${origin}/`);
    await page.getByTestId('sidebar').getByRole('button', { name: 'Timed' }).click();
    await page.evaluate(() =>
      window.__VORREL_MOCK__.emit('session://permission', { sessionId: 's1', rpcId: 3, toolName: 'run_terminal_command' }),
    );
    await page.getByTestId('permission-bar').waitFor();
    await page.getByTestId('permission-bar').waitFor({ state: 'detached', timeout: 5000 });
    await page.waitForTimeout(600);
    const answers = await page.evaluate(() =>
      window.__VORREL_MOCK__.calls.filter((c) => c.command === 'session_resolve_permission').map((c) => [c.args.decision, c.args.optionId]),
    );
    expectEqual(answers, [['deny', 'reject-once']], 'answers');
    await assertClean();
    await context.close();
  });

  await check('ten thousand messages open and scroll with only the visible rows mounted', async () => {
    const messages = Array.from({ length: 10_000 }, (_, i) => ({
      id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: i % 2 ? `Answer **${i}** with \`code\`` : `Question ${i}`,
    }));
    const scenario = { sessions: [{ id: 'big', title: 'Big chat', updatedAt: '2026-01-01T00:00:00Z' }], messages: { big: messages } };
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    const { page, assertClean } = await openPage(context, { scenario });
    await page.goto(`${origin}/`);
    const started = Date.now();
    await page.getByTestId('sidebar').getByRole('button', { name: 'Big chat' }).click();
    await page.getByTestId('transcript').getByText('Answer 9999').waitFor();
    const openMs = Date.now() - started;
    const mounted = await page.locator('[data-testid="message"]').count();
    if (mounted > 120) throw new Error(`${mounted} rows mounted`);
    await page.getByTestId('transcript').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await page.getByTestId('transcript').getByText(/^Question 50\d\d$/).first().waitFor();
    await page.getByRole('button', { name: 'Jump to latest' }).click();
    await page.getByTestId('transcript').getByText('Answer 9999').waitFor();
    if (openMs > 5000) throw new Error(`opening took ${openMs} ms`);
    console.log(`  10,000 messages: opened in ${openMs} ms with ${mounted} rows mounted`);
    await assertClean();
    await context.close();
  });

  await check('the settings overlay opens each section at its default tab', async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 700 } });
    const { page, assertClean } = await openPage(context, { scenario: {} });
    await page.goto(`${origin}/`);
    await page.getByTestId('chat-empty').waitFor();
    for (const [section, tab] of SECTIONS) {
      await page.evaluate((s) => (window.location.hash = `#/settings/${s}`), section);
      const overlay = page.locator(`[data-testid="settings-overlay"][data-section="${section}"]`);
      await overlay.waitFor();
      expectEqual(await overlay.getAttribute('data-tab'), tab, `default tab of ${section}`);
      await page.getByTestId(`settings-page-${section}${tab ? `-${tab}` : ''}`).waitFor();
      await shot(page, `settings-${section}`);
    }
    await page.evaluate(() => (window.location.hash = '#/settings/extensions/market'));
    await page.locator('[data-testid="settings-overlay"][data-tab="plugins"]').waitFor();
    // bare settings opens the last visited page; closing clears the fragment without a history entry
    await page.evaluate(() => (window.location.hash = '#/settings/runtime/ssh'));
    await page.locator('[data-testid="settings-overlay"][data-tab="ssh"]').waitFor();
    const before = await page.evaluate(() => history.length);
    await page.getByRole('button', { name: 'Close settings' }).click();
    await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
    expectEqual(await page.evaluate(() => [location.hash, history.length]), ['', before], 'after closing');
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('[data-testid="settings-overlay"][data-section="runtime"][data-tab="ssh"]').waitFor();
    await assertClean();
    await context.close();
  });

  await check('a mirror client offers no action the mirror cannot serve, and sends it no frame', async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 700 } });
    const { page, assertClean } = await openPage(context);
    await page.goto(`${origin}/t/${TOKEN}/`);
    await page.getByTestId('chat-empty').waitFor();
    const methods = () => server.frames.map((f) => f.method);
    for (const method of ['projects.list', 'sessions.list']) {
      if (!methods().includes(method)) throw new Error(`no ${method} frame: ${methods()}`);
    }
    // counted once the calls the workbench holds until its start has settled are out
    const count = await countWhenQuiet(() => server.frames.length);
    // adding a project opens the computer's folder dialog: the mirror does not serve it
    expectEqual(await page.getByRole('button', { name: 'Add project' }).count(), 0, 'Add project offered');
    expectEqual(await page.getByTestId('sidebar-search').count(), 0, 'search offered');
    expectEqual(server.frames.length, count, 'frames sent meanwhile');
    await shot(page, 'mirror-unsupported');
    await assertClean();
    await context.close();
  });
} finally {
  if (launched) await (await launched).close();
  await server.close();
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
console.log(`screenshots: ${artifacts}`);
process.exit(failed ? 1 : 0);
