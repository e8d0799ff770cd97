// Workplace chat platforms against the real host, tried as a new user would (fake platforms):
// a Feishu app saved with connect opens the long connection, a "hello" pushed from oc_1 is
// acknowledged and the agent's "pong" reaches Feishu's message API; a WeCom bot in callback mode
// without external access shows the loopback note, a signed callback "hi" is answered "success",
// and the agent's "pong" reaches WeCom's message send.
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startImFake } from './imfake.mjs';


const fakeRecords = (fake, query) => fake.control('GET', `/__im/records?${query}`);

// The host with the stand-in agent answering "pong" and one trusted project in scope.
function startCnHost(startHost, env) {
  return startHost({
    env,
    standin: { vorrel: { commands: [{ prefix: ['-p'], stdout: ['{"type":"text","data":"pong"}'] }] } },
    prepare: async (h) => {
      const dir = join(h.base, 'work', 'cn-proj');
      mkdirSync(dir, { recursive: true });
      const project = { id: 'p-cn', name: 'cn-proj', path: dir, trusted: true, lastOpenedAt: '2026-03-01T10:00:00Z', pathOk: true, pinned: false, system: false };
      writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
    },
  });
}

async function openChatPlatforms(page) {
  await page.getByTestId('composer-input').waitFor();
  await page.evaluate(() => {
    window.location.hash = '#/settings/remote_im/im';
  });
  await page.getByTestId('remote-im-section').waitFor();
  await page.getByTestId('remote-im-add').click();
  await page.getByTestId('remote-im-form').waitFor();
}

// One raw HTTP exchange with the bot's own listener; the answer as the bytes came.
function rawExchange(port, text) {
  return new Promise((done, reject) => {
    const socket = connect(port, '127.0.0.1', () => socket.write(text));
    let answer = '';
    socket.on('data', (c) => (answer += c));
    socket.on('end', () => done(answer));
    socket.on('error', reject);
  });
}

function freePort() {
  return new Promise((done, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const CALLBACK_TOKEN = 'wecom-callback-token-5150';
const CORP_SECRET = 'wecom-corp-secret-2718';

const FEISHU_SECRET = 'feishu-app-secret-3141';

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('im_channels_cn: a Feishu app saved with connect answers "hello" from its long connection', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-im-cn-'));
    const fake = await startImFake('feishu', base);
    const host = await startCnHost(startHost, { VORREL_REMOTE_IM_BASE_FEISHU_OPEN: fake.ready.baseUrl, VORREL_REMOTE_IM_CA_FILE: fake.ready.ca });
    try {
      const { page, assertClean } = await openPage(host);
      await openChatPlatforms(page);
      await page.getByTestId('remote-im-kind').selectOption('feishu');
      await page.getByTestId('remote-im-name').fill('feishu desk');
      await page.getByTestId('remote-im-secret-app_id').fill('cli_desk');
      await page.getByTestId('remote-im-secret-app_secret').fill(FEISHU_SECRET);
      await page.getByTestId('remote-im-allow').fill('ou_u');
      if (!(await page.getByTestId('remote-im-connect').isChecked())) throw new Error('connect after save is not the default');
      await page.getByTestId('remote-im-save').click();
      await page.getByTestId('remote-im-form-note').filter({ hasText: 'Saved' }).waitFor();

      const sockets = await fake.control('GET', '/__im/sockets?count=1&wait=40');
      if (!sockets.some((s) => s.path === '/feishu/ws')) throw new Error(`no long connection: ${JSON.stringify(sockets)}`);
      const pushed = await fake.control('POST', '/__im/event', { kind: 'feishu', text: 'hello', chat_id: 'oc_1', sender: 'ou_u' });
      if (pushed.frames !== 1) throw new Error(`the event was not pushed: ${JSON.stringify(pushed)}`);
      const acks = await fakeRecords(fake, 'type=feishu-frame&count=1&wait=20&contains=biz_rt');
      if (acks.length < 1 || acks[0].frame.payload !== '{"code":200}') throw new Error(`no acknowledgement: ${JSON.stringify(acks)}`);

      const sends = await fakeRecords(fake, 'type=http&count=1&wait=40&contains=pong');
      const send = sends.find((r) => r.path === '/open-apis/im/v1/messages' || r.path.startsWith('/open-apis/im/v1/messages/'));
      if (!send) throw new Error(`"pong" did not reach Feishu: ${JSON.stringify(sends)}`);
      const sent = JSON.parse(send.body);
      if (!JSON.parse(sent.content).text.includes('pong')) throw new Error(`wrong send: ${send.body}`);

      if ((await page.content()).includes(FEISHU_SECRET)) throw new Error('the app secret shows in the page');
      if (host.log().includes(FEISHU_SECRET)) throw new Error('the app secret shows in the log');
      await assertClean();
    } finally {
      await host.stop();
      fake.stop();
    }
  });

  await check('im_channels_cn: a WeCom callback bot shows its loopback note and answers a signed message', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-im-cn-'));
    const fake = await startImFake('wecom', base);
    const port = await freePort();
    const host = await startCnHost(startHost, { VORREL_REMOTE_IM_BASE_WECOM: fake.ready.baseUrl, VORREL_REMOTE_IM_CA_FILE: fake.ready.ca });
    try {
      const { page, assertClean } = await openPage(host);
      await openChatPlatforms(page);
      await page.getByTestId('remote-im-kind').selectOption('wecom');
      await page.getByTestId('remote-im-name').fill('wecom desk');
      await page.getByTestId('im-setting-connect_mode').fill('webhook');
      await page.getByTestId('im-setting-callback_token').fill(CALLBACK_TOKEN);
      await page.getByTestId('im-setting-port').fill(String(port));
      await page.getByTestId('im-setting-corp_id').fill('corp-1');
      await page.getByTestId('im-setting-corp_secret').fill(CORP_SECRET);
      await page.getByTestId('remote-im-allow').fill('u1');
      await page.getByTestId('remote-im-save').click();
      await page.getByTestId('remote-im-form-note').filter({ hasText: 'Saved' }).waitFor();

      // The listener is bound to 127.0.0.1 only: the row says what the platform needs. The page
      // rereads its rows by itself; a bridge reload here would restart the listener under the
      // callback below and reset its connection.
      await waitFor(
        async () => {
          const text = await page.getByTestId('remote-im-instances').innerText();
          return text.includes('WeCom cannot reach 127.0.0.1: allow external access') ? true : null;
        },
        { ms: 30_000, what: 'the loopback note' },
      );
      await shot(page, 'im-channels-cn');

      // The note can show a moment before the listener is bound.
      await waitFor(
        () =>
          new Promise((done) => {
            const probe = connect(port, '127.0.0.1', () => {
              probe.destroy();
              done(true);
            });
            probe.on('error', () => done(null));
          }),
        { ms: 20_000, what: 'the callback listener' },
      );
      const body = JSON.stringify({ Content: 'hi', FromUserName: 'u1', MsgId: 'm1' });
      const timestamp = String(Math.floor(Date.now() / 1000));
      const nonce = 'n1';
      const signature = createHash('sha1').update([CALLBACK_TOKEN, timestamp, nonce, body].sort().join('')).digest('hex');
      const answer = await rawExchange(
        port,
        `POST /wecom/callback?msg_signature=${signature}&timestamp=${timestamp}&nonce=${nonce} HTTP/1.1\r\n` +
          `Host: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      );
      if (!answer.endsWith('\r\n\r\nsuccess')) throw new Error(`callback answer: ${JSON.stringify(answer)}`);

      const sends = await fakeRecords(fake, 'type=http&count=1&wait=40&contains=pong');
      const send = sends.find((r) => r.path === '/cgi-bin/message/send');
      if (!send) throw new Error(`"pong" did not reach WeCom: ${JSON.stringify(sends)}`);
      const sent = JSON.parse(send.body);
      if (sent.touser !== 'u1' || !sent.text.content.includes('pong')) throw new Error(`wrong send: ${send.body}`);

      const shown = await page.content();
      for (const secret of [CALLBACK_TOKEN, CORP_SECRET]) {
        if (shown.includes(secret)) throw new Error('a secret shows in the page');
        if (host.log().includes(secret)) throw new Error('a secret shows in the log');
      }
      await assertClean();
    } finally {
      await host.stop();
      fake.stop();
    }
  });
}
