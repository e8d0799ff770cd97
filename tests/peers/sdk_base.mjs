// What the agents of this folder on the public Agent Client Protocol SDK have in common: the SDK
// they load, their transcript, their sessions and the answers to every request but the prompt's.
//
// The SDK is the pinned one of this folder's package.json, or the one installed in the folder
// VORREL_PEER_SDK_DIR names (sdk-latest/: the newest release); its version is in the start record.
// Every message an agent receives is written to VORREL_STANDIN_TRANSCRIPT (one JSON object a
// line, as the CLI stand-in writes it) so that checks can read what came. Methods an agent does
// not know (the app's extension methods) are recorded and answered with -32601, as the SDK itself
// answers them.
import { appendFileSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { Readable, Writable } from 'node:stream';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sdkFrom = createRequire(join(process.env.VORREL_PEER_SDK_DIR || dirname(fileURLToPath(import.meta.url)), 'package.json'));
const sdkEntry = sdkFrom.resolve('@agentclientprotocol/sdk');
const sdkRoot = sdkEntry.slice(0, sdkEntry.lastIndexOf('@agentclientprotocol/sdk') + '@agentclientprotocol/sdk'.length);
const sdkVersion = JSON.parse(readFileSync(join(sdkRoot, 'package.json'), 'utf8')).version;
export const { agent, methods, ndJsonStream, PROTOCOL_VERSION, RequestError } = await import(pathToFileURL(sdkEntry).href);

export const text = (t) => ({ type: 'text', text: t });

// Asks the client to let the agent write notes.txt (allow or reject, once), records the answer and
// says in the reply whether it was granted.
export async function askToWriteNotes(ctx, { sessionId, record, send }, toolCallId) {
  const answer = await ctx.client.request(methods.client.session.requestPermission, {
    sessionId,
    toolCall: { toolCallId, title: 'Write notes.txt', kind: 'edit', status: 'pending' },
    options: [
      { optionId: 'allow', name: 'Allow', kind: 'allow_once' },
      { optionId: 'reject', name: 'Reject', kind: 'reject_once' },
    ],
  });
  record('permission_answer', { outcome: answer.outcome });
  const allowed = answer.outcome.outcome === 'selected' && answer.outcome.optionId === 'allow';
  await send({ sessionUpdate: 'agent_message_chunk', content: text(allowed ? 'Permission granted' : 'Permission refused') });
}

// Runs the agent `program` until its input ends. `onPrompt(ctx, turn)` plays a turn and returns
// its stop reason; `turn` holds the session's id and state ({ cancelled, wake, cwd }), the new
// message's text (after a restart the app puts the earlier turns before it: only the new message
// counts), `record(event, fields)` and `send(update)`. `onNew(sessionId, params)` hears of each
// new session. With `onLoad(ctx, load)` the agent answers `session/load`: `load` holds the
// session's id, the request's params, `record` and `send`; what it returns is the answer (it
// throws a RequestError to refuse), and the session is known from then on.
export function runAgent({ program, sessionPrefix, agentCapabilities, onPrompt, onNew, onLoad }) {
  const transcript = process.env.VORREL_STANDIN_TRANSCRIPT;
  const record = (event, fields) => {
    if (!transcript) return;
    appendFileSync(transcript, JSON.stringify({ program, pid: process.pid, event, ...fields }) + '\n');
  };
  const sessions = new Map(); // id -> { cancelled: boolean, wake: () => void }
  let nextSession = 1;
  const app = agent({ name: program })
    .onRequest(methods.agent.initialize, ({ params }) => {
      record('recv', { message: { method: 'initialize', params } });
      return { protocolVersion: PROTOCOL_VERSION, agentCapabilities, agentInfo: { name: program, version: '1.0.0' }, authMethods: [] };
    })
    .onRequest(methods.agent.authenticate, ({ params }) => {
      record('recv', { message: { method: 'authenticate', params } });
      return {};
    })
    .onRequest(methods.agent.session.new, ({ params }) => {
      record('recv', { message: { method: 'session/new', params } });
      const sessionId = `${sessionPrefix}-${process.pid}-${nextSession++}`;
      sessions.set(sessionId, { cancelled: false, wake: () => {}, cwd: params.cwd });
      onNew?.(sessionId, params);
      return { sessionId };
    })
    .onNotification(methods.agent.session.cancel, ({ params }) => {
      record('recv', { message: { method: 'session/cancel', params } });
      const s = sessions.get(params.sessionId);
      if (s) {
        s.cancelled = true;
        s.wake();
      }
    })
    .onRequest(methods.agent.session.prompt, async (ctx) => {
      const { params } = ctx;
      record('recv', { message: { method: 'session/prompt', params } });
      const sessionId = params.sessionId;
      const state = sessions.get(sessionId) ?? { cancelled: false, wake: () => {} };
      sessions.set(sessionId, state);
      state.cancelled = false;
      const prompt = params.prompt
        .map((b) => (b.type === 'text' ? b.text : ''))
        .join(' ')
        .split(/\[End of prior context[^\]]*\]/)
        .at(-1);
      const send = (update) => ctx.client.notify(methods.client.session.update, { sessionId, update });
      const stopReason = await onPrompt(ctx, { sessionId, state, prompt, record, send });
      return { stopReason };
    })
    .onRequest('*', ({ method, params }) => {
      record('recv', { message: { method, params }, unhandled: true });
      throw RequestError.methodNotFound(method);
    });
  if (onLoad)
    app.onRequest(methods.agent.session.load, async (ctx) => {
      const { params } = ctx;
      record('recv', { message: { method: 'session/load', params } });
      const { sessionId } = params;
      const send = (update) => ctx.client.notify(methods.client.session.update, { sessionId, update });
      const answer = await onLoad(ctx, { sessionId, params, record, send });
      sessions.set(sessionId, { cancelled: false, wake: () => {}, cwd: params.cwd });
      return answer ?? {};
    });
  record('start', { argv: process.argv.slice(2), sdkVersion });
  const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
  connection.closed.then(() => process.exit(0));
}
