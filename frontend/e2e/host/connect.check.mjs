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
      const starts = host.transcript().filter((r) => r.event === 'start' && (r.words ?? []).includes('stdio'));
      expectEqual(starts.length, 1, 'agent processes started');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
