// A first-time user who reads Japanese, against the real host, on a desktop window and on a phone
// (390×844), and through the mirror on a phone: the first start with no agent CLI installed (an
// install that fails, a wrong path typed, then the install from the download mirror and the
// tour), a project added, the first chat, the first panes of Settings (general, the account with
// a device sign-in, a provider added), and a chat with an agent on the public ACP SDK (a streamed
// reply, a tool card, a plan, a permission answered). No screen shows an English text of the
// catalogue that Japanese says in its own words, none is wider than the window or scrolls
// sideways, and no label or button is cut short.
import { createServer } from 'node:http';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildMirror, startHostWithMirror } from './cli_mirror.mjs';
import { DESKTOP, DIST, PHONE, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST };
// what the SDK agent writes outside its messages: its plan's steps
const AGENT_SAID = ['Survey the code', 'Write the change', 'Run the tests'];
const ACCOUNT = { 'standin-user': { access_token: 'standin-token', email: 'standin@example.invalid' } };

/** A local model provider that answers its models and one completion. */
function fakeProvider() {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.setHeader('content-type', 'application/json');
      if (req.url === '/v1/chat/completions') res.end(JSON.stringify({ id: 'c1', choices: [] }));
      else if (req.url === '/v1/models') res.end(JSON.stringify({ data: [{ id: 'fake-model' }] }));
      else {
        res.statusCode = 404;
        res.end('{}');
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/**
 * Labels, buttons, headings and options cut short: a box that hides the end of its own short
 * text. Names, paths and the agent's output may be cut on purpose.
 */
const cutTexts = () => {
  const out = [];
  const sel = 'button, label, h1, h2, h3, h4, th, legend, [role="tab"], .badge, .form-note, .form-error';
  for (const el of document.querySelectorAll(sel)) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, .xterm, .markdown, .transcript, .session-item, [data-testid="message"]')) continue;
    const s = getComputedStyle(el);
    const hides = ['hidden', 'clip'].includes(s.overflowX) || s.textOverflow === 'ellipsis';
    const text = el.textContent.trim();
    if (!hides || !text || /[/\\]\S/.test(text)) continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 2) out.push(`${text.slice(0, 40)} (${el.tagName.toLowerCase()}.${[...el.classList].join('.')})`);
  }
  return [...new Set(out)];
};

/**
 * Sentences of English on the page: three English words in a row, one of them in small letters,
 * outside code, paths, addresses and what the agent wrote (the chat's messages and tool cards).
 */
const englishSentences = (agentSaid) => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, textarea, .xterm, .markdown, .transcript, [data-testid="message"], [data-testid="tool-card"], [data-testid="chat"]')) continue;
    const text = agentSaid.reduce((rest, said) => rest.replaceAll(said, ' '), node.textContent).replace(/\S*[/\\@.:]\S*/g, ' ');
    // a run of capitalised words is a name ("Chat Completions API"); a sentence has small words too
    const run = /\b[A-Za-z]{2,}(?:[ ,'’-]+[A-Za-z]{2,}){2,}/.exec(text);
    if (run && /\b[a-z]{2,}\b/.test(run[0])) out.push(node.textContent.trim().slice(0, 80));
  }
  return [...new Set(out)];
};

/**
 * Codes in small English letters inside a Japanese sentence ("検索モード: keyword"): a state or a
 * kind as the host or the agent CLI names it, shown where Japanese words belong.
 */
const codesInJapanese = (agentSaid) => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, textarea, .xterm, .markdown, .transcript, [data-testid="message"], [data-testid="tool-card"], [data-testid="chat"]')) continue;
    const text = agentSaid.reduce((rest, said) => rest.replaceAll(said, ' '), node.textContent);
    // a line that names a path is the host's or the CLI's own record (a version, a file)
    if (!/[\u3040-\u30ff\u4e00-\u9fff]/.test(text) || /[/\\]\S/.test(text)) continue;
    const words = text.split(/[\s:：（）()、。,·]+/).filter((w) => /^[a-z]{4,}$/.test(w));
    if (words.length) out.push(`${words.join(' ')} in ${JSON.stringify(text.trim().slice(0, 60))}`);
  }
  return [...new Set(out)];
};

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Japanese', lang: 'ja', locale: 'ja-JP', fixtureNames: ['main', 'myapp', 'demo'] });
  const { snap } = walk;
  /** What is wrong with the screen: the walk's faults, and labels cut short. */
  const look = async (page, where) => {
    const found = await walk.faults(page, where);
    const cut = await page.evaluate(cutTexts);
    if (cut.length) found.push(`${where}: cut short ${JSON.stringify(cut)}`);
    const english = await page.evaluate(englishSentences, AGENT_SAID);
    if (english.length) found.push(`${where}: English sentences ${JSON.stringify(english)}`);
    const codes = await page.evaluate(codesInJapanese, AGENT_SAID);
    if (codes.length) found.push(`${where}: codes left in Japanese ${JSON.stringify(codes)}`);
    return found;
  };
  const inJapanese = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'ja' || null, { what: 'the page in Japanese' });
    await page.waitForTimeout(600);
  };
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user ja (${label}): with no agent CLI the set-up screen says what failed in Japanese, installs it and leads on`, async () => {
      const { host, dir, stop } = await startHostWithMirror(startHost, { settings: { locale: 'ja' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ja-JP' });
        const problems = [];
        await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
        await inJapanese(page);
        await page.getByTestId('setup-install').waitFor();
        problems.push(...(await look(page, `${label} set-up`)));
        await snap(page, `${label}-setup`);
        // the mirror has nothing yet: the failure is said in Japanese
        await page.getByTestId('setup-install').click();
        const failed = page.getByTestId('setup-install-error');
        await failed.waitFor({ timeout: 30_000 });
        if (!(await failed.innerText()).startsWith('インストールに失敗しました')) problems.push(`${label} install failed said as ${JSON.stringify(await failed.innerText())}`);
        problems.push(...(await look(page, `${label} set-up, install failed`)));
        await snap(page, `${label}-setup-failed`);
        // a wrong typed path is refused in Japanese and stays in the field
        await page.getByTestId('setup-path').fill('/opt/none/vorrel');
        await page.getByTestId('setup-path-check').click();
        await page.getByTestId('setup-note').waitFor();
        expectEqual(await page.getByTestId('setup-path').inputValue(), '/opt/none/vorrel', 'the typed path kept');
        problems.push(...(await look(page, `${label} set-up, wrong path`)));
        await snap(page, `${label}-setup-wrong-path`);
        // the build is published: the install ends with the agent found
        buildMirror(dir, '0.2.152');
        await page.getByTestId('setup-install').click();
        await page.getByTestId('setup-found').waitFor({ timeout: 60_000 });
        problems.push(...(await look(page, `${label} set-up, found`)));
        await snap(page, `${label}-setup-found`);
        await page.getByTestId('setup-use').click();
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        // the tour a new user is shown once
        const tour = page.getByTestId('product-tour');
        await tour.waitFor();
        await walk.tourCardInside(tour, problems, viewport.width, `${label} tour`);
        problems.push(...(await look(page, `${label} tour`)));
        await snap(page, `${label}-tour`);
        await page.getByTestId('tour-skip').click();
        await tour.waitFor({ state: 'detached' });
        expectEqual(problems, [], 'what the Japanese reader met at the set-up');
        await assertClean();
        await close();
      } finally {
        await stop();
      }
    });

    await check(`new user ja (${label}): adds a project, chats, signs in, adds a provider and reads the first panes of Settings`, async () => {
      const provider = await fakeProvider();
      const host = await startHost({
        settings: { locale: 'ja' },
        standin: { vorrel: { authJson: ACCOUNT } },
        prepare: async (h) => mkdirSync(join(h.home, 'code', 'myapp', 'src'), { recursive: true }),
      });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ja-JP' });
        const problems = [];
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inJapanese(page);
        problems.push(...(await look(page, `${label} first start`)));
        await snap(page, `${label}-first`);
        await walk.addProject(page, host, problems, { label, missing: /見つかりません|ありません|存在しません/, openDrawer: label === 'phone' });
        if (label === 'phone' && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
        await walk.firstChat(page, problems, { label, greeting: 'こんにちは', shotName: `${label}-chat` });
        // a message half written is still there after a look at Settings (and the drawer on a phone)
        const draft = '設定を見てから続きを書く';
        await page.getByTestId('composer-input').fill(draft);
        await go(page, '#/settings/general/composer');
        await page.getByTestId('settings-overlay').waitFor();
        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        if (label === 'phone') {
          await page.getByTestId('drawer-toggle').click();
          await page.keyboard.press('Escape');
        }
        const kept = await page.getByTestId('composer-input').inputValue();
        if (kept !== draft) problems.push(`${label}: the draft after Settings is ${JSON.stringify(kept)}`);
        await page.getByTestId('composer-input').fill('');

        // the first panes of Settings
        for (const hash of ['#/settings/general/composer', '#/settings/general/permissions', '#/settings/general/agent', '#/settings/general/app', '#/settings/general/voice', '#/settings/account/extras']) {
          await go(page, hash);
          await page.getByTestId('settings-overlay').waitFor();
          await page.waitForTimeout(600);
          problems.push(...(await look(page, `${label} ${hash}`)));
          await snap(page, `${label}-${hash.split('/').slice(2).join('-')}`);
        }

        // the account: a device sign-in through the agent CLI
        await go(page, '#/settings/account/official');
        await page.getByTestId('account-section').waitFor();
        await page.waitForTimeout(600);
        problems.push(...(await look(page, `${label} account`)));
        await snap(page, `${label}-account`);
        await page.getByTestId('account-login-device').click();
        await page.getByTestId('account-device-code').waitFor({ timeout: 40_000 });
        await page.getByTestId('account-item').first().waitFor();
        await page.waitForTimeout(400);
        problems.push(...(await look(page, `${label} account signed in`)));
        await snap(page, `${label}-account-signed-in`);

        // a provider of the user's own, added from its settings page
        await go(page, '#/settings/account/providers');
        await page.getByTestId('providers-section').waitFor();
        await page.waitForTimeout(400);
        problems.push(...(await look(page, `${label} providers`)));
        await page.getByTestId('providers-add').click();
        await page.getByTestId('provider-form-id').waitFor();
        problems.push(...(await look(page, `${label} provider form`)));
        await snap(page, `${label}-provider-form`);
        // a name in Japanese as the ID first: refused in Japanese, what was typed kept
        await page.getByTestId('provider-form-id').fill('社内ゲートウェイ');
        await page.getByTestId('provider-form-name').fill('社内ゲートウェイ');
        await page.getByTestId('provider-form-baseUrl').fill(provider.base);
        await page.getByTestId('provider-form-apiKey').fill('sk-e2e');
        await page.getByTestId('provider-form-model').fill('fake-model');
        await page.getByTestId('provider-form-save').click();
        const refused = page.getByTestId('provider-form-refused');
        await refused.waitFor({ timeout: 10_000 });
        if (!(await refused.isVisible())) problems.push(`${label} provider refused: not shown`);
        expectEqual(await page.getByTestId('provider-form-baseUrl').inputValue(), provider.base, 'the typed address kept');
        problems.push(...(await look(page, `${label} provider refused`)));
        await snap(page, `${label}-provider-refused`);
        await page.getByTestId('provider-form-id').fill('shanai-gw');
        await page.getByTestId('provider-form-save').click();
        await page.getByTestId('provider-test-shanai-gw').click();
        await page.getByTestId('provider-note-shanai-gw').waitFor();
        await page.waitForTimeout(500);
        problems.push(...(await look(page, `${label} provider added and tested`)));
        await snap(page, `${label}-provider`);
        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        expectEqual(problems, [], 'what the Japanese reader met');
        await assertClean();
        await close();
      } finally {
        await host.stop();
        await provider.close();
      }
    });
  }

  /** Starts the mirror from its settings page, with write access, and opens its link on a phone. */
  async function phoneThroughMirror(page, invoke, problems) {
    await go(page, '#/settings/remote_im/mirror');
    await page.getByTestId('mirror-start').click();
    const link = await waitFor(async () => ((await page.getByTestId('mirror-link').count()) ? page.getByTestId('mirror-link').innerText() : null), {
      ms: 15_000,
      what: 'the mirror link',
    });
    await page.getByTestId('mirror-write-access').click();
    await waitFor(async () => (await invoke('mirror_status')).readOnly === false || null, { what: 'write access' });
    problems.push(...(await look(page, 'mirror settings')));
    await page.keyboard.press('Escape');
    const context = await ctx.browser.newContext({ viewport: PHONE, locale: 'ja-JP', isMobile: true, hasTouch: true });
    const phone = await context.newPage();
    await phone.goto(link.startsWith('http') ? link : `http://${link}`);
    return { phone, context };
  }

  await check('new user ja: a chat with an SDK agent (reply, tool, plan, permission) on the desktop and on a phone through the mirror', async () => {
    const host = await startHost({ agent: 'sdk', settings: { ...readySettings, locale: 'ja' }, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: DESKTOP, locale: 'ja-JP' });
      const problems = [];
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inJapanese(page);
      const road = async (p, where, greeting) => {
        const chat = p.getByTestId('chat');
        const count = async (text) => (await chat.innerText()).split(text).length - 1;
        const send = async (text) => {
          await p.getByTestId('composer-input').fill(text);
          await p.getByTestId('composer-input').press('Enter');
        };
        const idle = () => p.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
        const before = await count('Hello from the SDK agent');
        await send(greeting);
        await waitFor(async () => (await count('Hello from the SDK agent')) > before, { ms: 30_000, what: `${where}: the streamed reply` });
        await idle();
        problems.push(...(await look(p, `${where} reply`)));
        await snap(p, `${where}-reply`);
        await send('use a tool');
        await waitFor(async () => (await count('Read the file')) > 0 && (await chat.getByTestId('tool-card').count()) > 0, { ms: 30_000, what: `${where}: the tool card` });
        await idle();
        problems.push(...(await look(p, `${where} tool card`)));
        await snap(p, `${where}-tool`);
        const plans = await count('Plan made');
        await send('make a plan');
        await waitFor(async () => (await count('Plan made')) > plans, { ms: 30_000, what: `${where}: the plan` });
        await idle();
        problems.push(...(await look(p, `${where} plan`)));
        await snap(p, `${where}-plan`);
        const granted = await count('Permission granted');
        await send('ask permission');
        const bar = p.getByTestId('permission-bar');
        await bar.waitFor({ timeout: 30_000 });
        problems.push(...(await look(p, `${where} permission`)));
        await snap(p, `${where}-permission`);
        const allow = bar.getByRole('button', { name: '今回のみ許可', exact: true });
        // the answer is in reach: inside the window, not under another control
        const box = await allow.boundingBox();
        const size = p.viewportSize();
        if (!box || box.x < 0 || box.y < 0 || box.x + box.width > size.width || box.y + box.height > size.height) problems.push(`${where}: the permission answer out of the window`);
        await allow.click({ trial: true });
        await allow.click();
        await waitFor(async () => (await count('Permission granted')) > granted, { ms: 30_000, what: `${where}: the granted permission` });
        await idle();
        problems.push(...(await look(p, `${where} permission granted`)));
        // a turn still running, and stopped
        const working = await count('Working on it');
        await send('wait for me');
        await waitFor(async () => (await count('Working on it')) > working, { ms: 30_000, what: `${where}: the long turn` });
        problems.push(...(await look(p, `${where} running turn`)));
        await snap(p, `${where}-running`);
        // the running work, listed beside the chat
        await p.getByTestId('tasks-panel-toggle').click();
        await p.waitForTimeout(600);
        problems.push(...(await look(p, `${where} tasks`)));
        await snap(p, `${where}-tasks`);
        await p.getByTestId('tasks-panel-toggle').click();
        await p.getByTestId('stop-button').click();
        await idle();
        await p.waitForTimeout(500);
        problems.push(...(await look(p, `${where} stopped`)));
        await snap(p, `${where}-stopped`);
      };
      await road(page, 'desktop', 'こんにちは');

      // the same chat on a phone through the mirror
      const [row] = await invoke('sessions_list');
      const opened = await phoneThroughMirror(page, invoke, problems);
      phoneContext = opened.context;
      const phone = opened.phone;
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inJapanese(phone);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator(`.session-row[data-session-id="${row.id}"] .session-item`).click();
      await phone.locator('.workbench:not(.drawer-open)').waitFor();
      await phone.getByText('Permission granted').first().waitFor({ timeout: 20_000 });
      await road(phone, 'mirror', 'もう一度こんにちは');
      // the first panes of Settings on the phone
      for (const hash of ['#/settings/general/composer', '#/settings/account/official', '#/settings/account/providers']) {
        await go(phone, hash);
        await phone.getByTestId('settings-overlay').waitFor({ timeout: 20_000 });
        await phone.waitForTimeout(1000);
        problems.push(...(await look(phone, `mirror ${hash}`)));
        await snap(phone, `mirror-${hash.split('/').slice(2).join('-')}`);
      }
      expectEqual(problems, [], 'what the Japanese reader met in the chat');
      await assertClean();
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
