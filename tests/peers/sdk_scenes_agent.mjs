// A second agent on the public Agent Client Protocol SDK, for checks of what real agents do that
// the plain one (sdk_agent.mjs) does not: several permission requests or questions open at once,
// text split at an awkward place, a tool result of many megabytes, and the less common updates
// and ends of a turn (an edit reported as a diff, a call updated before it was announced, a
// context report, a shorter plan, commands and mode mid-turn, the other stop reasons, a request
// after a stop, a turn that ends with a tool still running, one that goes on after a stop and is
// never answered, one that answers a stop at once and streams on, an exit mid-turn, a burst of
// text followed by a long tool run).
//
// The new message picks the scene by a word "scene:NAME"; without one the agent replies with a
// line of text. Every message it receives and every answer it gets is written to
// VORREL_STANDIN_TRANSCRIPT (one JSON object a line, as the CLI stand-in writes it).
import { runAgent, methods, text } from './sdk_base.mjs';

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Streams "oldwordN" every 40 ms until the stop, answers it at once and streams on for `ms` more;
// the words sent after the answer are recorded ("late_word"), and their end ("late_done").
function streamPastStop(ms, ids) {
  return async (ctx, sessionId, state, say, update, record) => {
    if (ids) state.ids = true;
    const word = (n) => update({ sessionUpdate: 'agent_message_chunk', ...(ids ? { messageId: 'stopped-reply' } : {}), content: text(` oldword${n}`) });
    let n = 0;
    while (!state.cancelled) {
      await word(n++);
      await sleep(40);
    }
    const until = Date.now() + ms;
    void (async () => {
      while (Date.now() < until) {
        await word(n);
        record('late_word', { n: n++ });
        await sleep(40);
      }
      record('late_done', { words: n });
    })();
    return 'cancelled';
  };
}

const scenes = {
  // Two tools that each ask for permission at the same moment, as an agent running tool calls in
  // parallel does; the turn ends when both are answered.
  async 'two-permissions'(ctx, sessionId, state, say, update, record) {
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
  // Two questions put to the user at the same moment (two tools that each need a choice), through
  // the app's question extension; the turn ends when both are answered.
  async 'two-questions'(ctx, sessionId, state, say, update, record) {
    const ask = (n, question, choices) =>
      ctx.client
        .request('_zentari/ask_user_question', {
          sessionId,
          toolCallId: `ask-${n}`,
          questions: [{ id: 'q1', question, options: choices.map((label) => ({ label })), multiSelect: false }],
        })
        .then((answer) => {
          record('question_answer', { tool: `ask-${n}`, answer });
          return answer;
        });
    const answers = await Promise.race([
      Promise.all([ask(1, 'Which colour for file-1?', ['Red', 'Blue']), ask(2, 'Which size for file-2?', ['Small', 'Large'])]),
      cancelled(state).then(() => null),
    ]);
    if (!answers) return 'cancelled';
    await say(`Answers: ${answers.map((a) => (a.outcome === 'accepted' ? Object.values(a.answers ?? {}).join('+') : a.outcome)).join(', ')}`);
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

  // An edit reported the protocol's way: the call names the file it touches, its update carries
  // the change as a diff.
  async 'diff-edit'(ctx, sessionId, state, say, update) {
    const path = `${state.cwd}/notes.txt`;
    await update({ sessionUpdate: 'tool_call', toolCallId: 'edit-a', title: 'Edit notes.txt', kind: 'edit', status: 'pending', locations: [{ path, line: 2 }] });
    await update({
      sessionUpdate: 'tool_call_update',
      toolCallId: 'edit-a',
      status: 'completed',
      content: [{ type: 'diff', path, oldText: 'the old second line\n', newText: 'the new second line\n' }],
    });
    await say('Edited');
    return 'end_turn';
  },
  // Updates for a call that was never announced with tool_call: the first update must open its card.
  async 'update-first'(ctx, sessionId, state, say, update) {
    await update({ sessionUpdate: 'tool_call_update', toolCallId: 'late-1', title: 'Run the checks', kind: 'execute', status: 'in_progress' });
    await update({ sessionUpdate: 'tool_call_update', toolCallId: 'late-1', status: 'completed', content: [{ type: 'content', content: text('all 12 passed') }] });
    await say('Checked');
    return 'end_turn';
  },
  // The protocol's context report: 53000 of 200000 tokens.
  async 'usage'(ctx, sessionId, state, say, update) {
    await update({ sessionUpdate: 'usage_update', used: 53000, size: 200000, cost: { amount: 0.25, currency: 'USD' } });
    await say('Counted');
    return 'end_turn';
  },
  // A plan of three steps replaced by one of a single step: the plan is the whole list each time.
  async 'plan-shrink'(ctx, sessionId, state, say, update) {
    await update({
      sessionUpdate: 'plan',
      entries: [
        { content: 'Survey the code', priority: 'high', status: 'in_progress' },
        { content: 'Write the change', priority: 'medium', status: 'pending' },
        { content: 'Run the tests', priority: 'low', status: 'pending' },
      ],
    });
    await update({ sessionUpdate: 'plan', entries: [{ content: 'Only the fix', priority: 'high', status: 'in_progress' }] });
    await say('Replanned');
    return 'end_turn';
  },
  // The command list and the mode change while the reply streams.
  async 'commands-mode'(ctx, sessionId, state, say, update) {
    await say('Before the updates. ');
    await update({ sessionUpdate: 'available_commands_update', availableCommands: [{ name: 'review', description: 'Review the change', input: { hint: 'what to review' } }] });
    await update({ sessionUpdate: 'current_mode_update', currentModeId: 'architect' });
    await say('After the updates');
    return 'end_turn';
  },
  async 'stop-max_tokens'(ctx, sessionId, state, say) {
    await say('A reply cut at the limit');
    return 'max_tokens';
  },
  async 'stop-refusal'(ctx, sessionId, state, say) {
    await say('A reply the agent refused');
    return 'refusal';
  },
  // The turn waits for a stop, then asks for permission anyway before it answers the prompt.
  async 'late-permission'(ctx, sessionId, state, say, update, record) {
    await say('Working until stopped');
    await cancelled(state);
    const answer = await ctx.client.request(methods.client.session.requestPermission, {
      sessionId,
      toolCall: { toolCallId: 'late-perm', title: 'Write after the stop', kind: 'edit', status: 'pending' },
      options,
    });
    record('permission_answer', { tool: 'late-perm', outcome: answer.outcome });
    return 'cancelled';
  },
  // Forty chunks in 0.4 s, then a tool that runs until the turn is stopped: nothing follows the
  // text for a long while. The parts are those frontend/e2e/host/quiet_reply.check.mjs expects.
  async 'stream-then-tool'(ctx, sessionId, state, say, update) {
    for (let n = 1; n <= 40; n++) {
      await say(`Part ${String(n).padStart(2, '0')} of the reply, streamed fast. `);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    await update({ sessionUpdate: 'tool_call', toolCallId: 'slow-1', title: 'Run the slow build', kind: 'execute', status: 'in_progress' });
    await cancelled(state);
    return 'cancelled';
  },
  // The turn ends while a tool it started still runs: the agent answers the prompt with the call
  // open and never reports it finished.
  async 'open-tool-at-end'(ctx, sessionId, state, say, update) {
    await update({ sessionUpdate: 'tool_call', toolCallId: 'watch-1', title: 'Watch the test run', kind: 'execute', status: 'in_progress' });
    await say('Started the watcher');
    return 'end_turn';
  },
  // A turn that takes no notice of a stop: it writes on for a minute, its words carrying no
  // message id (as the protocol's chunks do not), and never answers the prompt.
  async 'deaf-to-stop'(ctx, sessionId, state, say) {
    await say('A reply that will not stop');
    for (let n = 0; n < 1200; n++) {
      await say(' late words');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return new Promise(() => {});
  },
  // A turn whose prompt handler answers the stop at once while its streaming loop sends on for a
  // while (an ordinary race in an agent that streams apart from its handler), its words under a
  // message id or under none.
  ...Object.fromEntries(
    [200, 1500].flatMap((ms) =>
      [false, true].map((ids) => [`stream-past-stop-${ms}${ids ? '-ids' : ''}`, streamPastStop(ms, ids)]),
    ),
  ),
  // A reply streamed for two seconds, "newword0" to "newword49" (under a message id after a scene
  // that used ids): a turn that lasts while a stopped one's stream runs on.
  async 'slow-reply'(ctx, sessionId, state, say, update) {
    const id = state.ids ? { messageId: `slow-${Date.now()}` } : {};
    for (let n = 0; n < 50; n++) {
      await update({ sessionUpdate: 'agent_message_chunk', ...id, content: text(` newword${n}`) });
      await sleep(40);
    }
    return 'end_turn';
  },
  // The process ends in the middle of a turn, its reply half sent.
  async 'exit-mid-turn'(ctx, sessionId, state, say) {
    await say('Half a reply before the exit');
    setTimeout(() => process.exit(3), 100);
    return new Promise(() => {});
  },
};

runAgent({
  program: 'sdk-scenes',
  sessionPrefix: 'scenes',
  agentCapabilities: { loadSession: false, promptCapabilities: { image: true, embeddedContext: true } },
  async onPrompt(ctx, { sessionId, state, prompt, record, send }) {
    const say = (t) => send({ sessionUpdate: 'agent_message_chunk', content: text(t) });
    const scene = /scene:([\w-]+)/.exec(prompt)?.[1];
    if (scene && scenes[scene]) {
      const stopReason = await scenes[scene](ctx, sessionId, state, say, send, record);
      record('turn_end', { scene, stopReason });
      return stopReason;
    }
    // after a scene that streamed under message ids, the replies carry them too
    if (state.ids) await send({ sessionUpdate: 'agent_message_chunk', messageId: `reply-${Date.now()}`, content: text('Plain reply') });
    else await say('Plain reply');
    return 'end_turn';
  },
});
