// Connecting a chat against the real host and the agent stand-in.
export default async function ({ check, startHost, openPage, expectEqual }) {
  await check('a new chat connects to an agent process and the host reports it live', async () => {
    const host = await startHost();
    try {
      const { invoke, assertClean, close } = await openPage(host);
      const idle = await invoke('session_get_state');
      expectEqual(idle.state, 'idle', 'state before any connect');
      expectEqual(idle.backend, 'vorrel_agent_stdio', 'backend before any connect');

      const state = await invoke('session_connect', {});
      expectEqual(state.state, 'ready', 'connected state');
      expectEqual(typeof state.sessionId, 'string', 'new session id');
      expectEqual(typeof state.agentSessionId, 'string', 'agent session id');
      expectEqual(Object.keys(state).join(','),
        'sessionId,agentSessionId,state,lastError,streamingMessageId,backend,modelId,projectPath,title',
        'state keys in order');

      const live = await invoke('session_get_state');
      expectEqual(live.sessionId, state.sessionId, 'live session after connect');
      const again = await invoke('session_connect', { sessionId: state.sessionId });
      expectEqual(again.agentSessionId, state.agentSessionId, 'second connect keeps the agent session');
      // The host keeps one agent process started ahead for the next chat (it starts another once
      // a chat took it): what counts is the processes a chat was opened in.
      const opens = host.transcript().filter((r) => r.event === 'recv' && ['session/new', 'session/load'].includes(r.message?.method));
      expectEqual(opens.length, 1, 'chats opened in the agent');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
