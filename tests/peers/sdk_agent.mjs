// A small agent of our own on the public Agent Client Protocol SDK, for end-to-end checks of the
// chat road against an agent the app did not write: text and thought chunks, a tool call with its
// update, a plan, a permission request (the first request of a connection, so its id is 0) and a
// turn that runs until it is cancelled. Methods it does not know (the app's extension methods)
// are answered by the SDK itself with -32601.
//
// What the new message contains picks the turn: "tool", "plan", "permission", "wait"; anything
// else is a thought and a reply. Every message it receives is written to VORREL_STANDIN_TRANSCRIPT
// (one JSON object a line, as the CLI stand-in writes it) so that checks can read what came.
//
// The SDK is the pinned one of this folder's package.json, or the one installed in the folder
// VORREL_PEER_SDK_DIR names (sdk-latest/: the newest release); its version is in the start record.
import { appendFileSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { Readable, Writable } from 'node:stream';
import { fileURLToPath, pathToFileURL } from 'node:url';

const sdkFrom = createRequire(join(process.env.VORREL_PEER_SDK_DIR || dirname(fileURLToPath(import.meta.url)), 'package.json'));
const sdkEntry = sdkFrom.resolve('@agentclientprotocol/sdk');
const sdkRoot = sdkEntry.slice(0, sdkEntry.lastIndexOf('@agentclientprotocol/sdk') + '@agentclientprotocol/sdk'.length);
const sdkVersion = JSON.parse(readFileSync(join(sdkRoot, 'package.json'), 'utf8')).version;
const { agent, methods, ndJsonStream, PROTOCOL_VERSION, RequestError } = await import(pathToFileURL(sdkEntry).href);

const transcript = process.env.VORREL_STANDIN_TRANSCRIPT;
function record(event, fields) {
  if (!transcript) return;
  appendFileSync(transcript, JSON.stringify({ program: 'sdk-agent', pid: process.pid, event, ...fields }) + '\n');
}

const sessions = new Map(); // id -> { cancelled: boolean, wake: () => void }
let nextSession = 1;

async function send(ctx, sessionId, update) {
  await ctx.client.notify(methods.client.session.update, { sessionId, update });
}
const text = (t) => ({ type: 'text', text: t });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const app = agent({ name: 'sdk-agent' })
  .onRequest(methods.agent.initialize, ({ params }) => {
    record('recv', { message: { method: 'initialize', params } });
    return {
      protocolVersion: PROTOCOL_VERSION,
      agentCapabilities: { loadSession: false, promptCapabilities: {}, mcpCapabilities: { http: true, sse: false } },
      agentInfo: { name: 'sdk-agent', version: '1.0.0' },
      authMethods: [],
    };
  })
  .onRequest(methods.agent.authenticate, ({ params }) => {
    record('recv', { message: { method: 'authenticate', params } });
    return {};
  })
  .onRequest(methods.agent.session.new, ({ params }) => {
    record('recv', { message: { method: 'session/new', params } });
    const sessionId = `sdk-${process.pid}-${nextSession++}`;
    sessions.set(sessionId, { cancelled: false, wake: () => {} });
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
    // After a restart the app puts the earlier turns before the new message: only the new
    // message picks the turn.
    const prompt = params.prompt
      .map((b) => (b.type === 'text' ? b.text : ''))
      .join(' ')
      .split(/\[End of prior context[^\]]*\]/)
      .at(-1);

    if (prompt.includes('wait')) {
      await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text('Working on it') });
      await new Promise((resolve) => {
        state.wake = resolve;
        if (state.cancelled) resolve();
      });
      return { stopReason: 'cancelled' };
    }
    if (prompt.includes('permission')) {
      const answer = await ctx.client.request(methods.client.session.requestPermission, {
        sessionId,
        toolCall: { toolCallId: 'perm-1', title: 'Write notes.txt', kind: 'edit', status: 'pending' },
        options: [
          { optionId: 'allow', name: 'Allow', kind: 'allow_once' },
          { optionId: 'reject', name: 'Reject', kind: 'reject_once' },
        ],
      });
      record('permission_answer', { outcome: answer.outcome });
      const allowed = answer.outcome.outcome === 'selected' && answer.outcome.optionId === 'allow';
      await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text(allowed ? 'Permission granted' : 'Permission refused') });
      return { stopReason: 'end_turn' };
    }
    if (prompt.includes('tool')) {
      await send(ctx, sessionId, {
        sessionUpdate: 'tool_call',
        toolCallId: 'tool-1',
        title: 'Read README.md',
        kind: 'read',
        status: 'pending',
        locations: [{ path: 'README.md' }],
      });
      await pause(50);
      await send(ctx, sessionId, {
        sessionUpdate: 'tool_call_update',
        toolCallId: 'tool-1',
        status: 'completed',
        content: [{ type: 'content', content: text('README has 3 lines') }],
      });
      await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text('Read the file') });
      return { stopReason: 'end_turn' };
    }
    if (prompt.includes('plan')) {
      await send(ctx, sessionId, {
        sessionUpdate: 'plan',
        entries: [
          { content: 'Survey the code', priority: 'high', status: 'completed' },
          { content: 'Write the change', priority: 'medium', status: 'in_progress' },
          { content: 'Run the tests', priority: 'low', status: 'pending' },
        ],
      });
      await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text('Plan made') });
      return { stopReason: 'end_turn' };
    }
    await send(ctx, sessionId, { sessionUpdate: 'agent_thought_chunk', content: text('Considering the greeting') });
    await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text('Hello from the SDK ') });
    await send(ctx, sessionId, { sessionUpdate: 'agent_message_chunk', content: text('agent') });
    return { stopReason: 'end_turn' };
  })
  .onRequest('*', ({ method, params }) => {
    // Recorded, then answered as the SDK answers any method it does not know.
    record('recv', { message: { method, params }, unhandled: true });
    throw RequestError.methodNotFound(method);
  });

record('start', { argv: process.argv.slice(2), sdkVersion });
const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
connection.closed.then(() => process.exit(0));
