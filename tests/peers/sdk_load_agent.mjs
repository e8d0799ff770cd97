// An agent on the public Agent Client Protocol SDK that keeps its sessions and loads them again,
// for checks of a chat reopened on an agent that remembers: it says `loadSession: true`, writes
// each session's history to a file of its own in the folder VORREL_PEER_HISTORY_DIR (so that it
// outlives the process), and answers `session/load` as the protocol has it: the whole
// conversation replayed as `session/update` notifications (the user's messages, the replies,
// thoughts, tool calls with their updates, plans and the context report) before the answer.
//
// What the new message contains picks the turn: "tool" (a tool call and its result), "plan",
// "long" (a reply in two thousand chunks, so that its replay is as many notifications), "recall"
// (the reply names the user's earlier messages of the session as the agent remembers them, or
// says that the app told it the earlier turns in the prompt); anything else is a thought, a
// context report and a reply naming the message.
//
// VORREL_PEER_LOAD changes how it answers a load: "fail" refuses every load with an internal
// error (its store is damaged). A session the folder holds no history of is unknown to it
// (-32002), as it is to an agent whose sessions were deleted.
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { runAgent, RequestError, text } from './sdk_base.mjs';

const folder = process.env.VORREL_PEER_HISTORY_DIR;
if (!folder) throw new Error('sdk_load_agent.mjs needs VORREL_PEER_HISTORY_DIR');
mkdirSync(folder, { recursive: true });
const how = process.env.VORREL_PEER_LOAD ?? '';

const fileOf = (sessionId) => join(folder, `${encodeURIComponent(sessionId)}.jsonl`);
const keep = (sessionId, update) => appendFileSync(fileOf(sessionId), JSON.stringify(update) + '\n');
const historyOf = (sessionId) =>
  readFileSync(fileOf(sessionId), 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));

const plan = [
  { content: 'Survey the code', priority: 'high', status: 'completed' },
  { content: 'Write the change', priority: 'medium', status: 'in_progress' },
];

runAgent({
  program: 'sdk-load',
  sessionPrefix: 'load',
  agentCapabilities: { loadSession: true, promptCapabilities: {} },
  onNew(sessionId) {
    writeFileSync(fileOf(sessionId), '');
  },
  async onLoad(ctx, { sessionId, record, send }) {
    if (how === 'fail') throw RequestError.internalError({ reason: 'the history store is damaged' });
    if (!existsSync(fileOf(sessionId))) throw RequestError.sessionNotFound(sessionId);
    const history = historyOf(sessionId);
    for (const update of history) await send(update);
    record('replayed', { sessionId, updates: history.length });
    return {};
  },
  async onPrompt(ctx, { sessionId, prompt, send }) {
    const message = prompt.trim();
    // The user's message first: a replay shows the conversation in its order.
    keep(sessionId, { sessionUpdate: 'user_message_chunk', content: text(message) });
    const told = async (update) => {
      keep(sessionId, update);
      await send(update);
    };
    const say = (t) => told({ sessionUpdate: 'agent_message_chunk', content: text(t) });
    if (message.includes('recall')) {
      const earlier = historyOf(sessionId)
        .filter((u) => u.sessionUpdate === 'user_message_chunk')
        .map((u) => u.content.text)
        .slice(0, -1);
      // A chat the app reopened on a new session carries its earlier turns in the prompt.
      const retold = ctx.params.prompt.some((b) => b.type === 'text' && b.text.includes('[End of prior context'));
      const reply = earlier.length ? `Earlier you said: ${earlier.join(' | ')}` : retold ? 'The app told me the earlier turns' : 'I remember nothing of this chat';
      await say(reply);
      return 'end_turn';
    }
    if (message.includes('tool')) {
      await told({ sessionUpdate: 'tool_call', toolCallId: 'read-1', title: 'Read README.md', kind: 'read', status: 'pending' });
      await told({
        sessionUpdate: 'tool_call_update',
        toolCallId: 'read-1',
        status: 'completed',
        content: [{ type: 'content', content: text('README has 3 lines') }],
      });
      await say('Read the file');
      return 'end_turn';
    }
    if (message.includes('long')) {
      // In many small chunks, as a model streams it.
      for (let i = 1; i <= 2000; i++) await say(i < 2000 ? 'x ' : 'the end');
      return 'end_turn';
    }
    if (message.includes('plan')) {
      await told({ sessionUpdate: 'plan', entries: plan });
      await say('Plan made');
      return 'end_turn';
    }
    await told({ sessionUpdate: 'agent_thought_chunk', content: text('Considering the message') });
    await told({ sessionUpdate: 'usage_update', used: 1000, size: 200000, cost: { amount: 0.5, currency: 'USD' } });
    await say(`Noted: ${message}`);
    return 'end_turn';
  },
});
