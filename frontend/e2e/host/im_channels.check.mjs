// Chat platforms through the fake chat platform (tests/fakes/imfake.py), tried as a new user
// would with one trusted project: a Telegram bot is added with its token and allow list, a
// message from chat 42 gets "Working…" and then the agent's answer; a Matrix bot on the fake
// homeserver answers a new room message; a Matrix bot without a homeserver says so on its row;
// the other platforms' own settings show with their notes, and LINE's are stored typed.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startImFake } from './imfake.mjs';


const TG_TOKEN = '123456789:AAtelegramFakeToken_abcdefghij';
const MX_TOKEN = 'syt_matrix_fake_token_0042';

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('im_channels: Telegram and Matrix bots answer through the fake platforms; a missing homeserver shows', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-imch-e2e-'));
    const fake = await startImFake('telegram,matrix', base, {
      telegram: { token: TG_TOKEN },
      matrix: { token: MX_TOKEN, user_id: '@bot:localhost' },
    });
    const host = await startHost({
      env: { VORREL_REMOTE_IM_BASE_TELEGRAM: fake.ready.baseUrl, VORREL_REMOTE_IM_CA_FILE: fake.ready.ca },
      standin: { vorrel: { commands: [{ prefix: ['-p'], stdout: ['{"type":"text","data":"pong"}'] }] } },
      prepare: async (h) => {
        const folder = join(h.base, 'work', 'chat-proj');
        mkdirSync(folder, { recursive: true });
        const row = { id: 'p-chat', name: 'chat-proj', path: folder, trusted: true, pathOk: true, pinned: false, system: false, lastOpenedAt: '2026-03-01T10:00:00Z' };
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([row], null, 2));
      },
    });
    const sends = async (path, match) => {
      const records = await fake.control('GET', '/__im/records?type=http');
      return records.filter((r) => r.path === path && match(r));
    };
    try {
      const { page, assertClean } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/im';
      });
      await page.getByTestId('remote-im-section').waitFor();
      const state = page.getByTestId('remote-im-state');
      await state.waitFor();
      const note = page.getByTestId('remote-im-form-note');

      const add = async (kind, secrets, allow) => {
        await page.getByTestId('remote-im-add').click();
        await page.getByTestId('remote-im-form').waitFor();
        await page.getByTestId('remote-im-kind').selectOption(kind);
        for (const [key, value] of Object.entries(secrets)) await page.getByTestId(`remote-im-secret-${key}`).fill(value);
        await page.getByTestId('remote-im-allow').fill(allow);
        if (!(await page.getByTestId('remote-im-connect').isChecked())) throw new Error('connect after save is not the default');
        await page.getByTestId('remote-im-save').click();
        await page.locator('[data-testid="remote-im-form-note"], [data-testid="remote-im-form-error"]').first().waitFor();
        const problem = page.getByTestId('remote-im-form-error');
        if (await problem.count()) throw new Error(`save failed: ${await problem.textContent()}`);
        await note.filter({ hasText: 'Saved: configured' }).waitFor();
      };

      // Telegram: token and allow list "42", saved with connect.
      await add('telegram', { token: TG_TOKEN }, '42');
      await waitFor(async () => (await state.getAttribute('data-state')) === 'listening' || null, { what: 'the bridge listening' });
      await waitFor(async () => (await sends(`/bot${TG_TOKEN}/getUpdates`, () => true)).length > 0 || null, { what: 'the first poll' });
      await fake.control('POST', '/__im/event', { kind: 'telegram', message: { chat: 42, from: 42, text: 'hello' } });
      const forChat = (text) => (r) => {
        const body = JSON.parse(r.body || '{}');
        return String(body.chat_id) === '42' && typeof body.text === 'string' && body.text.includes(text);
      };
      await waitFor(async () => (await sends(`/bot${TG_TOKEN}/sendMessage`, forChat('Working…'))).length > 0 || null, {
        what: '"Working…" sent to chat 42',
        timeout: 30_000,
      });
      await waitFor(async () => (await sends(`/bot${TG_TOKEN}/sendMessage`, forChat('pong'))).length > 0 || null, {
        what: 'the answer "pong" sent to chat 42',
        timeout: 60_000,
      });
      const row = page.getByTestId('remote-im-instance-telegram-default');
      await row.getByTestId('remote-im-instance-status').filter({ hasText: 'configured' }).waitFor();

      // Matrix on the fake homeserver: a message after the start is answered.
      await add('matrix', { homeserver: fake.ready.baseUrl, access_token: MX_TOKEN, user_id: '@bot:localhost' }, '@user:localhost');
      await waitFor(async () => (await state.getAttribute('data-state')) === 'listening' || null, { what: 'the bridge listening with Matrix' });
      await waitFor(async () => (await sends('/_matrix/client/v3/sync', (r) => 'since' in (r.query || {}))).length > 0 || null, {
        what: 'the second sync',
        timeout: 30_000,
      });
      await fake.control('POST', '/__im/event', { kind: 'matrix', room: '!desk:localhost', sender: '@user:localhost', body: 'hello' });
      await waitFor(
        async () =>
          (await fake.control('GET', '/__im/records?type=http')).some((r) => r.room === '!desk:localhost' && (r.body || '').includes('pong')) || null,
        { what: 'the Matrix answer "pong"', timeout: 60_000 },
      );

      // A Matrix bot without a homeserver: its row says what is missing.
      await add('matrix', { access_token: MX_TOKEN }, '@user:localhost');
      const rows = page.getByTestId('remote-im-instances');
      const missing = rows.getByTestId('remote-im-instance-error').filter({ hasText: 'Homeserver is not filled in.' });
      await missing.waitFor({ timeout: 30_000 });
      if ((await missing.getAttribute('title')) !== 'matrix: missing homeserver') throw new Error("the host's reason is not in the tooltip");
      await shot(page, 'im-channels');

      // The settings of the other platforms: LINE's listener options (typed, with the warning for
      // every interface), Slack's note without an app token, QQ's http_url and Weibo's token.
      await page.getByTestId('remote-im-add').click();
      const kind = page.getByTestId('remote-im-kind');
      await kind.selectOption('slack');
      await page.getByTestId('im-note-slack-no-app-token').waitFor();
      await page.getByTestId('remote-im-secret-app_token').fill('xapp-1-fake');
      await page.getByTestId('im-note-slack-no-app-token').waitFor({ state: 'detached' });
      await kind.selectOption('qq');
      await page.getByTestId('im-setting-http_url').waitFor();
      await kind.selectOption('weibo');
      await page.getByTestId('im-setting-access_token').waitFor();
      await kind.selectOption('line');
      await page.getByTestId('im-setting-port').fill('18099');
      await page.getByTestId('im-setting-callback_path').fill('/hook');
      if (await page.getByTestId('im-note-line-external').count()) throw new Error('the warning shows before the switch');
      await page.getByTestId('im-setting-allow_external').check();
      await page.getByTestId('im-note-line-external').filter({ hasText: 'every network interface' }).waitFor();
      await page.getByTestId('im-setting-allow_external').uncheck();
      await page.getByTestId('remote-im-secret-channel_secret').fill('line-secret');
      await page.getByTestId('remote-im-secret-channel_access_token').fill('line-token');
      await page.getByTestId('remote-im-allow').fill('U1');
      await page.getByTestId('remote-im-connect').uncheck();
      await page.getByTestId('remote-im-save').click();
      await note.filter({ hasText: 'Saved: configured' }).waitFor();
      const stored = JSON.parse(readFileSync(join(host.dataRoot, 'remote', 'channels.json'), 'utf8'));
      const lineBot = stored.instances.find((i) => i.channel === 'line');
      if (lineBot?.options?.port !== 18099 || lineBot.options.callback_path !== '/hook' || lineBot.options.allow_external !== false)
        throw new Error(`the LINE options were not stored typed: ${JSON.stringify(lineBot?.options)}`);

      const shown = await page.content();
      for (const secret of [TG_TOKEN, MX_TOKEN]) {
        if (shown.includes(secret)) throw new Error('a token shows in the page');
        if (host.log().includes(secret)) throw new Error('a token shows in the log');
        if (readFileSync(join(host.dataRoot, 'remote', 'channels.json'), 'utf8').includes(secret)) throw new Error('a token in channels.json');
      }
      await assertClean();
    } finally {
      await host.stop();
      fake.stop();
    }
  });
}
