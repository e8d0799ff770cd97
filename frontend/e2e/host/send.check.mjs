// A first message sent through the page's own bridge, with no chat connected: the host connects
// a new chat, streams the agent stand-in's reply to the page and keeps both messages in the
// chat's journal on disk.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('send: a first message without a chat streams the reply and lands in the journal', async () => {
    const host = await startHost();
    try {
      const { page, invoke, assertClean, close } = await openPage(host);
      await page.evaluate(() => {
        const seen = { stream: [], state: [] };
        window.__sendCheck = seen;
        window.__VORREL_INTERNALS__.listen('session://stream', (p) => seen.stream.push(p));
        window.__VORREL_INTERNALS__.listen('session://state', (p) => seen.state.push(p));
      });

      const reply = await invoke('session_send', { text: 'hello' });
      expectEqual(typeof reply?.sessionId, 'string', 'the reply names the new chat');
      const sessionId = reply.sessionId;

      const seen = await waitFor(
        async () => {
          const s = await page.evaluate(() => window.__sendCheck);
          const states = s.state.filter((p) => p.sessionId === sessionId).map((p) => p.state);
          const streaming = states.indexOf('streaming');
          return streaming >= 0 && states.indexOf('ready', streaming) > streaming ? s : null;
        },
        { ms: 20_000, what: 'the ready state after the turn' },
      );
      const streamed = seen.stream
        .filter((p) => p.sessionId === sessionId && p.kind === 'assistant')
        .map((p) => p.text)
        .join('');
      const expected = 'This is the vorrel stand-in. You said: hello';
      expectEqual(streamed, expected, 'the streamed reply');

      // A new chat's journal is whole on disk once its turn has ended.
      const file = join(host.dataRoot, 'sessions', sessionId, 'messages.json');
      expectEqual(existsSync(file), true, `${file} exists`);
      const messages = JSON.parse(readFileSync(file, 'utf8'));
      expectEqual(
        messages.map((m) => [m.role, m.content]),
        [
          ['user', 'hello'],
          ['assistant', expected],
        ],
        'the journal on disk',
      );
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
