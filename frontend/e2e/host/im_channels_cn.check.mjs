// Workplace chat platforms against the real host, tried as a new user would: a WeCom bot in
// callback mode without external access shows the loopback note, a signed callback "hi" is
// answered "success", and the agent's "pong" reaches WeCom's message send (fake platform).
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const fakes = resolve(here, '../../../tests/fakes');

function startImFake(kinds, dir) {
  const child = spawn(
    'python3',
    [join(fakes, 'imfake.py'), '--kind', kinds, '--ca-out', join(dir, 'ca'), '--log', join(dir, 'records.jsonl')],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  return new Promise((done, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error('the fake chat platform did not start')), 30_000);
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      const newline = buffer.indexOf('\n');
      if (newline < 0) return;
      clearTimeout(timer);
      done({ ready: JSON.parse(buffer.slice(0, newline)), stop: () => child.kill('SIGTERM') });
    });
    child.on('exit', (code) => reject(new Error(`the fake chat platform exited (${code})`)));
  });
}

function fakeRecords(fake, query) {
  return new Promise((done, reject) => {
    const url = new URL(`/__im/records?${query}`, fake.ready.baseUrl);
    const req = httpsRequest(url, { ca: readFileSync(fake.ready.ca) }, (res) => {
      let body = '';
      res.on('data', (c) => (body += c));
      res.on('end', () => done(JSON.parse(body)));
    });
    req.on('error', reject);
    req.end();
  });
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

export default async function ({ check, startHost, openPage, waitFor, shot }) {
  await check('im_channels_cn: a WeCom callback bot shows its loopback note and answers a signed message', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-im-cn-'));
    const fake = await startImFake('wecom', base);
    const port = await freePort();
    const host = await startHost({
      env: { VORREL_REMOTE_IM_BASE_WECOM: fake.ready.baseUrl, VORREL_REMOTE_IM_CA_FILE: fake.ready.ca },
      standin: { vorrel: { commands: [{ prefix: ['-p'], stdout: ['{"type":"text","data":"pong"}'] }] } },
      prepare: async (h) => {
        const dir = join(h.base, 'work', 'cn-proj');
        mkdirSync(dir, { recursive: true });
        const project = { id: 'p-cn', name: 'cn-proj', path: dir, trusted: true, lastOpenedAt: '2026-03-01T10:00:00Z', pathOk: true, pinned: false, system: false };
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
      },
    });
    try {
      const { page, assertClean } = await openPage(host);
      await page.getByTestId('composer-input').waitFor();
      await page.evaluate(() => {
        window.location.hash = '#/settings/remote_im/im';
      });
      await page.getByTestId('remote-im-section').waitFor();
      await page.getByTestId('remote-im-add').click();
      await page.getByTestId('remote-im-form').waitFor();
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

      // The listener is bound to 127.0.0.1 only: the row says what the platform needs.
      await waitFor(
        async () => {
          const text = await page.getByTestId('remote-im-instances').innerText();
          if (text.includes('WeCom cannot reach 127.0.0.1: allow external access')) return true;
          await page.getByTestId('remote-im-reload').click().catch(() => {});
          return null;
        },
        { ms: 30_000, what: 'the loopback note' },
      );
      await shot(page, 'im-channels-cn');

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
