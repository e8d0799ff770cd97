// The loopback session API of the running host: its endpoint file, the token gate, the body
// checks of a turn submission in their order, a keyed turn that starts once, the executable's
// client mode talking to it (and to no host at all), and a prompt posted while its chat is busy,
// kept in the queue file and delivered once the busy turn has ended (after a restart, when the host
// quit in the middle of it).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closedPort, endKeeping, hostBinary, waitFor } from './harness.mjs';
import { busyTurn } from './seed.mjs';

const BODY_LIMIT = 2 * 1024 * 1024;

function readEndpoint(host) {
  return JSON.parse(readFileSync(join(host.dataRoot, 'session-api.json'), 'utf8'));
}

// Runs the executable in its client mode with `dataRoot` as its data folder.
function client(args, dataRoot, home) {
  const run = spawnSync(hostBinary, args, {
    env: { ...process.env, VORREL_APP_HOME: dataRoot, HOME: home ?? dataRoot },
    encoding: 'utf8',
    timeout: 60_000,
  });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// The prompts the agent stand-in was sent, in order.
function promptsAt(host) {
  return host
    .transcript()
    .filter((r) => r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => r.message.params.prompt.map((p) => p.text).join(''));
}

// The first prompt sent from the page (a turn that keeps the chat busy), then `prompt` posted to
// the API behind it: the session, the API's answer and the page's close.
async function postBehindBusyTurn(host, openPage, prompt) {
  const file = join(host.dataRoot, 'session-api.json');
  await waitFor(() => existsSync(file), { what: 'session-api.json' });
  const { url, token } = JSON.parse(readFileSync(file, 'utf8'));
  const { invoke, close } = await openPage(host);
  const { sessionId } = await invoke('session_send', { text: 'first' });
  await waitFor(() => promptsAt(host).length === 1, { ms: 20_000, what: 'the first prompt at the agent' });
  const posted = await fetch(`${url}/v1/sessions/${encodeURIComponent(sessionId)}/turns`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ prompt }),
  });
  return { sessionId, posted, close };
}

export default async function ({ check, startHost, openPage, expectEqual }) {
  await check('the session API publishes a private endpoint file and gates every route', async () => {
    const host = await startHost();
    try {
      const file = join(host.dataRoot, 'session-api.json');
      await waitFor(() => existsSync(file), { what: 'session-api.json' });
      expectEqual(statSync(file).mode & 0o777, 0o600, 'endpoint file mode');
      const { url, token } = JSON.parse(readFileSync(file, 'utf8'));
      expectEqual(token.length, 48, 'token length');

      const bare = await fetch(`${url}/v1/health`);
      expectEqual(bare.status, 401, 'health without token');
      expectEqual(await bare.text(), '{"message":"missing or invalid token","ok":false,"status":"error"}', '401 body');
      const health = await fetch(`${url}/v1/health`, { headers: { Authorization: `Bearer ${token}` } });
      expectEqual(health.status, 200, 'health with token');
      expectEqual((await health.json()).ok, true, 'health ok');

      const turn = (body, type, headers = {}) =>
        fetch(`${url}/v1/sessions/none/turns`, { method: 'POST', headers: { 'Content-Type': type, ...headers }, body });
      const plain = await turn('{"prompt":"x"}', 'text/plain');
      expectEqual(plain.status, 415, 'plain text body');
      expectEqual((await turn('{"idempotencyKey":"k"}', 'application/json')).status, 401, 'no prompt, no token');
      const bearer = { Authorization: `Bearer ${token}` };
      expectEqual((await turn('{"idempotencyKey":"k"}', 'application/json', bearer)).status, 422, 'no prompt');
      expectEqual((await turn('{"prompt":"x"}', 'application/json')).status, 401, 'valid body, no token');

      const { invoke, close } = await openPage(host);
      const status = await invoke('session_api_status');
      expectEqual(status.listening, true, 'status listening');
      expectEqual(status.url, url, 'status url');
      await close();

      const client = spawnSync(hostBinary, ['--session-send', 'none', '--prompt', 'hi'], {
        env: { ...process.env, VORREL_APP_HOME: host.dataRoot, HOME: host.home },
        encoding: 'utf8',
      });
      expectEqual(client.status, 1, 'client exit status for an unknown session');
      expectEqual(JSON.parse(client.stdout).status, 'not_found', 'client result');
    } finally {
      await host.stop();
    }
  });

  await check('a turn submission is decoded path, type, size, token, then syntax and shape', async () => {
    const host = await startHost();
    try {
      await waitFor(() => existsSync(join(host.dataRoot, 'session-api.json')), { what: 'session-api.json' });
      const { url, token } = readEndpoint(host);
      // The rows before the token check carry none, the rows after it carry the token: each
      // answer shows how far decoding got. A body is never parsed for a caller without the token.
      const post = async (path, body, type, withToken = false) => {
        const headers = type ? { 'Content-Type': type } : {};
        if (withToken) headers.Authorization = `Bearer ${token}`;
        const res = await fetch(`${url}/v1/sessions/${path}/turns`, { method: 'POST', headers, body });
        return [res.status, await res.text()];
      };
      const over = 'x'.repeat(BODY_LIMIT + 1);
      const prefix = (answer, length) => [answer[0], answer[1].slice(0, length)];
      const cases = [
        // [what, path, body, content type, expected status, expected body or its fixed prefix, token]
        ['an id that is no UTF-8, before the type', '%FF', '{', 'text/plain', 400, 'Invalid URL: '],
        ['no content type, before the size', 'none', over, null, 415, 'Expected request with `Content-Type: application/json`'],
        ['a plain text type, before the size', 'none', over, 'text/plain', 415, 'Expected request with `Content-Type: application/json`'],
        ['a body one byte over the limit, before the syntax', 'none', over, 'application/json', 413, 'Failed to buffer the request body: length limit exceeded'],
        ['a body that is not JSON, without the token', 'none', '{"prompt":', 'application/json', 401, '{"message":"missing or invalid token"'],
        ['a body that is not JSON, before the shape', 'none', '{"prompt":', 'application/json', 400, 'Failed to parse the request body as JSON: ', true],
        ['a body without prompt', 'none', '{"idempotencyKey":"k"}', 'application/json', 422, 'Failed to deserialize the JSON body into the target type: ', true],
        ['a prompt given twice', 'none', '{"prompt":"a","prompt":"b"}', 'application/json', 422, 'Failed to deserialize the JSON body into the target type: ', true],
        ['a prompt that is no string', 'none', '{"prompt":7}', 'application/json', 422, 'Failed to deserialize the JSON body into the target type: ', true],
      ];
      for (const [what, path, body, type, status, text, withToken] of cases) {
        const answer = await post(path, body, type, withToken);
        const exact = [413, 415].includes(status);
        expectEqual(exact ? answer : prefix(answer, text.length), [status, text], what);
        if (!exact) expectEqual(answer[1].length > text.length, true, `${what}: the reader's detail follows`);
      }
      // A body of exactly the limit and a +json type with parameters pass decoding: the token
      // check answers them.
      const atLimit = `{"prompt":"${'x'.repeat(BODY_LIMIT - 13)}"}`;
      expectEqual(atLimit.length, BODY_LIMIT, 'the body at the limit');
      expectEqual((await post('none', atLimit, 'application/json'))[0], 401, 'a body of exactly the limit');
      expectEqual(
        (await post('none', '{"prompt":"x"}', 'application/vnd.example+json; charset=utf-8'))[0],
        401,
        'a +json type with a parameter',
      );
    } finally {
      await host.stop();
    }
  });

  await check('a keyed turn starts once; its key answers no other session; the client sends and refuses', async () => {
    const host = await startHost();
    try {
      await waitFor(() => existsSync(join(host.dataRoot, 'session-api.json')), { what: 'session-api.json' });
      const { url, token } = readEndpoint(host);
      const { invoke, close } = await openPage(host);
      const first = (await invoke('session_create', { title: 'keyed' })).id;
      const other = (await invoke('session_create', { title: 'other' })).id;
      await close();
      const post = async (id, body) => {
        const res = await fetch(`${url}/v1/sessions/${encodeURIComponent(id)}/turns`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify(body),
        });
        return [res.status, await res.text()];
      };

      const started = await post(first, { prompt: 'once only', idempotencyKey: '  key-1 ' });
      expectEqual(
        started,
        [200, JSON.stringify({ ok: true, status: 'turn_started', sessionId: first, idempotencyKey: 'key-1' })],
        'the keyed turn starts',
      );
      await waitFor(() => promptsAt(host).length === 1, { ms: 20_000, what: 'the keyed prompt at the agent' });
      expectEqual(await post(first, { prompt: 'once only', idempotencyKey: 'key-1' }), started, 'the same key replays');
      const refused = await post(other, { prompt: 'once only', idempotencyKey: 'key-1' });
      expectEqual(
        refused,
        [
          409,
          JSON.stringify({
            ok: false,
            status: 'error',
            sessionId: other,
            idempotencyKey: 'key-1',
            message: 'idempotency key already used for another request',
          }),
        ],
        'the same key for another session',
      );
      // The store is its file and the tail of saves appended since (a header line, then an entry a line).
      const store = JSON.parse(readFileSync(join(host.dataRoot, 'session-api-idempotency.json'), 'utf8'));
      const tailFile = join(host.dataRoot, 'session-api-idempotency.tail.jsonl');
      const tail = existsSync(tailFile) ? readFileSync(tailFile, 'utf8').split('\n').slice(1).filter(Boolean).map((l) => JSON.parse(l)) : [];
      const saved = [...store.entries, ...tail];
      expectEqual(saved.map((e) => [e.key, e.result.sessionId, e.result.status]), [['key-1', first, 'turn_started']], 'the store keeps the first answer');
      // Give a replayed or refused request time to reach the agent if it wrongly would.
      await new Promise((r) => setTimeout(r, 1500));
      expectEqual(promptsAt(host), ['once only'], 'the agent saw one prompt');

      // The client mode against the running host: a delivered prompt, once the first turn is over
      // (its reply in the chat, as the host answers it: the journal on disk is its file and a tail).
      const reader = await openPage(host);
      await waitFor(
        async () => ((await reader.invoke('session_messages', { id: first })) ?? []).some((m) => m.role === 'assistant'),
        { ms: 20_000, what: 'the end of the keyed turn' },
      );
      await reader.close();
      const sent = client(['--session-send', other, '--prompt', 'from the shell'], host.dataRoot, host.home);
      expectEqual(
        sent,
        {
          status: 0,
          stdout: `{\n  "ok": true,\n  "status": "turn_started",\n  "sessionId": "${other}"\n}\n`,
          stderr: '',
        },
        'a prompt delivered by the client',
      );
      await waitFor(() => promptsAt(host).length === 2, { ms: 20_000, what: "the client's prompt at the agent" });
      expectEqual(promptsAt(host), ['once only', 'from the shell'], 'the prompts at the agent');

      const usage = [
        [['--session-send'], 'usage: --session-send <session-id> --prompt <text>\n'],
        [['--session-send', '--prompt', 'x'], 'usage: --session-send <session-id> --prompt <text>\n'],
        [['--session-send', first], 'provide --prompt <text> or --prompt-file <path>\n'],
        [['--session-send', first, '--prompt', '  '], 'empty prompt\n'],
      ];
      for (const [args, text] of usage) {
        expectEqual(client(args, host.dataRoot, host.home), { status: 1, stdout: '', stderr: text }, `usage: ${args.join(' ')}`);
      }
      expectEqual(promptsAt(host).length, 2, 'usage errors send nothing');
    } finally {
      await host.stop();
    }
  });

  await check('the client answers "not running" without a host, from no endpoint file or a stale one', async () => {
    const base = mkdtempSync(join(tmpdir(), 'vorrel-client-'));
    try {
      const none = client(['--session-send', 's-1', '--prompt', 'hi', '--idempotency-key', 'k'], base);
      expectEqual(
        none,
        {
          status: 2,
          stdout:
            '{\n  "ok": false,\n  "status": "app_not_running",\n  "sessionId": "s-1",\n  "idempotencyKey": "k",\n' +
            '  "message": "Vorrel App is not running. Start the app (or leave it in the tray), then retry."\n}\n',
          stderr: '',
        },
        'no endpoint file',
      );

      const port = await closedPort();
      const token = 'f'.repeat(48);
      writeFileSync(join(base, 'session-api.json'), JSON.stringify({ url: `http://127.0.0.1:${port}`, token, pid: 1 }));
      const stale = client(['--session-send', 's-1', '--prompt', 'hi'], base);
      expectEqual([stale.status, stale.stderr], [2, ''], 'a stale endpoint file: status and standard error');
      const result = JSON.parse(stale.stdout);
      expectEqual(
        [Object.keys(result), result.ok, result.status, result.sessionId],
        [['ok', 'status', 'sessionId', 'message'], false, 'app_not_running', 's-1'],
        'a stale endpoint file: the result',
      );
      const message = /^Vorrel App is not running \((.+)\)\. Start the app \(or leave it in the tray\), then retry\.$/s.exec(result.message);
      expectEqual(message !== null, true, `the not-running message: ${result.message}`);
      expectEqual(/connection refused/i.test(message[1]), true, `the failure named: ${message[1]}`);
      expectEqual(stale.stdout.includes(token), false, 'the token is never printed');
    } finally {
      rmSync(base, { recursive: true, force: true });
    }
  });

  await check('a prompt posted while the chat is busy is queued on disk and delivered after the turn', async () => {
    const host = await startHost({ scenario: busyTurn(4) });
    try {
      const prompts = () => promptsAt(host);
      const { sessionId, posted, close } = await postBehindBusyTurn(host, openPage, '  later  ');
      expectEqual(posted.status, 202, 'a busy chat queues the prompt');
      const queued = await posted.json();
      expectEqual([queued.status, queued.queuedPrompt], ['queued', 'later'], 'the queued result');
      const queueFile = join(host.dataRoot, 'session-api-queue.json');
      const { items } = JSON.parse(readFileSync(queueFile, 'utf8'));
      expectEqual(
        items.map((i) => [i.sessionId, i.itemId, i.prompt]),
        [[sessionId, queued.queueItemId, 'later']],
        'the queue file holds the prompt',
      );
      expectEqual(prompts(), ['first'], 'nothing reaches the agent while its turn runs');

      await waitFor(() => prompts().length === 2, { ms: 30_000, what: 'the queued prompt at the agent' });
      expectEqual(prompts(), ['first', 'later'], 'the queued prompt is delivered');
      const records = host.transcript();
      const firstEnd = records.findIndex((r) => r.event === 'send' && r.message?.result?.stopReason === 'end_turn');
      const secondIn = records.findIndex(
        (r) => r.event === 'recv' && r.message?.method === 'session/prompt' && JSON.stringify(r.message.params).includes('later'),
      );
      expectEqual(firstEnd >= 0 && secondIn > firstEnd, true, 'delivered only after the busy turn ended');
      await waitFor(
        () => JSON.parse(readFileSync(queueFile, 'utf8')).items.length === 0,
        { what: 'the queue file emptied' },
      );
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a prompt queued while the chat is busy outlives a quit in the middle of the turn and goes after the restart', async () => {
    const first = await startHost({ scenario: busyTurn(30) });
    let second = null;
    try {
      const { sessionId, posted, close } = await postBehindBusyTurn(first, openPage, 'after the restart');
      expectEqual(posted.status, 202, 'a busy chat queues the prompt');
      await close();
      // the quit stops the agent, which ends its turn: the queue must not give the prompt to a host on its way out
      await endKeeping(first);
      const queueFile = join(first.dataRoot, 'session-api-queue.json');
      const left = () => JSON.parse(readFileSync(queueFile, 'utf8')).items.map((i) => [i.sessionId, i.prompt]);
      expectEqual(left(), [[sessionId, 'after the restart']], 'the queued prompt is still in the file after the quit');
      expectEqual(promptsAt(first), ['first'], 'nothing more reached the agent on the way out');
      second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
      await waitFor(() => promptsAt(second).includes('after the restart') || null, { ms: 30_000, what: 'the queued prompt at the agent after the restart' });
      await waitFor(() => left().length === 0 || null, { what: 'the queue file emptied' });
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
}
