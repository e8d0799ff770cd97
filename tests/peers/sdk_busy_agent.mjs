// An agent on the public Agent Client Protocol SDK for checks of several chats busy at once: a
// reply that streams slowly in numbered pieces and ends by itself, so that a turn can run on while
// the user works in another chat, and a permission request.
//
// What the new message contains picks the turn: "slow:N NAME" streams "NAME 1." to "NAME N." a
// piece every 300 ms and ends with "NAME done." (or stops where it is cancelled); "permission"
// asks to write a file (after 2.5 s where the message also says "later"); anything else is
// answered with "Reply: " and the message. Every message it receives is written to
// VORREL_STANDIN_TRANSCRIPT (one JSON object a line).
import { askToWriteNotes, runAgent, text } from './sdk_base.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

runAgent({
  program: 'sdk-busy',
  sessionPrefix: 'busy',
  agentCapabilities: { loadSession: false, promptCapabilities: {} },
  async onPrompt(ctx, { sessionId, state, prompt, record, send }) {
    const say = (t) => send({ sessionUpdate: 'agent_message_chunk', content: text(t) });
    const slow = /slow:(\d+)\s+(\S+)/.exec(prompt);
    if (slow) {
      const [, pieces, name] = slow;
      for (let i = 1; i <= Number(pieces); i++) {
        if (state.cancelled) return 'cancelled';
        await say(`${name} ${i}. `);
        await pause(300);
      }
      if (state.cancelled) return 'cancelled';
      await say(`${name} done.`);
      return 'end_turn';
    }
    if (prompt.includes('permission')) {
      // "later": the user has moved to another chat by the time it asks
      if (prompt.includes('later')) await pause(2500);
      await askToWriteNotes(ctx, { sessionId, record, send }, 'perm-busy');
      return 'end_turn';
    }
    await say(`Reply: ${prompt.trim()}`);
    return 'end_turn';
  },
});
