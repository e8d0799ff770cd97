// A small agent of our own on the public Agent Client Protocol SDK, for end-to-end checks of the
// chat road against an agent the app did not write: text and thought chunks, a tool call with its
// update, a plan, a permission request (the first request of a connection, so its id is 0) and a
// turn that runs until it is cancelled. Methods it does not know (the app's extension methods)
// are answered by the SDK itself with -32601.
//
// What the new message contains picks the turn: "tool", "plan", "permission", "wait"; anything
// else is a thought and a reply. Every message it receives is written to VORREL_STANDIN_TRANSCRIPT
// (one JSON object a line, as the CLI stand-in writes it) so that checks can read what came.
import { askToWriteNotes, runAgent, text } from './sdk_base.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

runAgent({
  program: 'sdk-agent',
  sessionPrefix: 'sdk',
  agentCapabilities: { loadSession: false, promptCapabilities: {}, mcpCapabilities: { http: true, sse: false } },
  async onPrompt(ctx, { sessionId, state, prompt, record, send }) {
    if (prompt.includes('wait')) {
      await send({ sessionUpdate: 'agent_message_chunk', content: text('Working on it') });
      await new Promise((resolve) => {
        state.wake = resolve;
        if (state.cancelled) resolve();
      });
      return 'cancelled';
    }
    if (prompt.includes('permission')) {
      await askToWriteNotes(ctx, { sessionId, record, send }, 'perm-1');
      return 'end_turn';
    }
    if (prompt.includes('tool')) {
      await send({
        sessionUpdate: 'tool_call',
        toolCallId: 'tool-1',
        title: 'Read README.md',
        kind: 'read',
        status: 'pending',
        locations: [{ path: 'README.md' }],
      });
      await pause(50);
      await send({
        sessionUpdate: 'tool_call_update',
        toolCallId: 'tool-1',
        status: 'completed',
        content: [{ type: 'content', content: text('README has 3 lines') }],
      });
      await send({ sessionUpdate: 'agent_message_chunk', content: text('Read the file') });
      return 'end_turn';
    }
    if (prompt.includes('plan')) {
      await send({
        sessionUpdate: 'plan',
        entries: [
          { content: 'Survey the code', priority: 'high', status: 'completed' },
          { content: 'Write the change', priority: 'medium', status: 'in_progress' },
          { content: 'Run the tests', priority: 'low', status: 'pending' },
        ],
      });
      await send({ sessionUpdate: 'agent_message_chunk', content: text('Plan made') });
      return 'end_turn';
    }
    await send({ sessionUpdate: 'agent_thought_chunk', content: text('Considering the greeting') });
    await send({ sessionUpdate: 'agent_message_chunk', content: text('Hello from the SDK ') });
    await send({ sessionUpdate: 'agent_message_chunk', content: text('agent') });
    return 'end_turn';
  },
});
