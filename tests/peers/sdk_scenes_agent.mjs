// A second agent on the public Agent Client Protocol SDK, for checks of what real agents do that
// the plain one (sdk_agent.mjs) does not: several permission requests open at once, text split at
// an awkward place, a tool result of many megabytes.
//
// The new message picks the scene by a word "scene:NAME"; without one the agent replies with a
// line of text. Every message it receives and every answer it gets is written to
// VORREL_STANDIN_TRANSCRIPT (one JSON object a line, as the CLI stand-in writes it).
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

const PROGRAM = 'sdk-scenes';
const transcript = process.env.VORREL_STANDIN_TRANSCRIPT;
function record(event, fields) {
  if (!transcript) return;
  appendFileSync(transcript, JSON.stringify({ program: PROGRAM, pid: process.pid, event, ...fields }) + '\n');
}

const sessions = new Map(); // id -> { cancelled, wake }
let nextSession = 1;
const text = (t) => ({ type: 'text', text: t });
const options = [
  { optionId: 'yes', name: 'Allow', kind: 'allow_once' },
  { optionId: 'always', name: 'Always allow', kind: 'allow_always' },
  { optionId: 'no', name: 'Reject', kind: 'reject_once' },
  { optionId: 'never', name: 'Always reject', kind: 'reject_always' },
];

function cancelled(state) {
  return new Promise((resolve) => {
    state.wake = resolve;
    if (state.cancelled) resolve();
  });
}

const scenes = {
  // Two tools that each ask for permission at the same moment, as an agent running tool calls in
  // parallel does; the turn ends when both are answered.
  async 'two-permissions'(ctx, sessionId, state, say) {
    const ask = (n) =>
      ctx.client
        .request(methods.client.session.requestPermission, {
          sessionId,
          toolCall: { toolCallId: `edit-${n}`, title: `Write file-${n}.txt`, kind: 'edit', status: 'pending' },
          options,
        })
        .then((answer) => {
          record('permission_answer', { tool: `edit-${n}`, outcome: answer.outcome });
          return answer.outcome;
        });
    const answers = await Promise.race([Promise.all([ask(1), ask(2)]), cancelled(state).then(() => null)]);
    if (!answers) return 'cancelled';
    await say(`Answers: ${answers.map((o) => (o.outcome === 'selected' ? o.optionId : o.outcome)).join(', ')}`);
    return 'end_turn';
  },
  // A tool whose result is larger than a line the client takes (a big file read back whole).
  async 'huge-tool-output'(ctx, sessionId, state, say, update) {
    await update({ sessionUpdate: 'tool_call', toolCallId: 'big-1', title: 'Read big.log', kind: 'read', status: 'in_progress' });
    await update({ sessionUpdate: 'tool_call_update', toolCallId: 'big-1', status: 'completed', content: [{ type: 'content', content: text('y'.repeat(9 * 1024 * 1024)) }] });
    await say('Read it');
    return 'end_turn';
  },
  // A character outside the Basic Multilingual Plane cut between two chunks, as an agent that
  // streams a text in slices of UTF-16 units sends it: JSON.stringify writes each half as an
  // escape of its own.
  async 'split-surrogates'(ctx, sessionId, state, say) {
    const t = 'A😀B';
    await say(t.slice(0, 2));
    await say(t.slice(2));
    await say(' tail');
    return 'end_turn';
  },
};

const app = agent({ name: PROGRAM })
  .onRequest(methods.agent.initialize, ({ params }) => {
    record('recv', { message: { method: 'initialize', params } });
    return {
      protocolVersion: PROTOCOL_VERSION,
      agentCapabilities: { loadSession: false, promptCapabilities: { image: true, embeddedContext: true } },
      agentInfo: { name: PROGRAM, version: '1.0.0' },
      authMethods: [],
    };
  })
  .onRequest(methods.agent.authenticate, ({ params }) => {
    record('recv', { message: { method: 'authenticate', params } });
    return {};
  })
  .onRequest(methods.agent.session.new, ({ params }) => {
    record('recv', { message: { method: 'session/new', params } });
    const sessionId = `scenes-${process.pid}-${nextSession++}`;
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
    const prompt = params.prompt
      .map((b) => (b.type === 'text' ? b.text : ''))
      .join(' ')
      .split(/\[End of prior context[^\]]*\]/)
      .at(-1);
    const say = (t) => ctx.client.notify(methods.client.session.update, { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: text(t) } });
    const scene = /scene:([\w-]+)/.exec(prompt)?.[1];
    if (scene && scenes[scene]) {
      const update = (u) => ctx.client.notify(methods.client.session.update, { sessionId, update: u });
      const stopReason = await scenes[scene](ctx, sessionId, state, say, update);
      record('turn_end', { scene, stopReason });
      return { stopReason };
    }
    await say('Plain reply');
    return { stopReason: 'end_turn' };
  })
  .onRequest('*', ({ method, params }) => {
    record('recv', { message: { method, params }, unhandled: true });
    throw RequestError.methodNotFound(method);
  });

record('start', { argv: process.argv.slice(2), sdkVersion });
const connection = app.connect(ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
connection.closed.then(() => process.exit(0));
