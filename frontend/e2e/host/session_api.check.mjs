// The loopback session API of the running host: its endpoint file, the token gate, the body
// checks of a turn submission, and the executable's client mode talking to it.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary, waitFor } from './harness.mjs';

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

      const turn = (body, type) =>
        fetch(`${url}/v1/sessions/none/turns`, { method: 'POST', headers: { 'Content-Type': type }, body });
      const plain = await turn('{"prompt":"x"}', 'text/plain');
      expectEqual(plain.status, 415, 'plain text body');
      expectEqual((await turn('{"idempotencyKey":"k"}', 'application/json')).status, 422, 'no prompt');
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
}
