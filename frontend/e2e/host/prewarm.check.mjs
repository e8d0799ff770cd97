// Shortly after start-up the host readies one agent process ahead of the first chat: started in
// the general workspace, initialised, no agent session opened on it.
export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('an agent process is prewarmed about 2.5 s after start-up', async () => {
    const started = Date.now();
    const host = await startHost();
    try {
      await waitFor(() => host.log().includes('prewarm ready (spawn+init+auth, no session)'), {
        ms: 20_000,
        what: 'the prewarm ready log line',
      });
      expectEqual(Date.now() - started >= 2500, true, 'waited the start-up delay');
      const agents = host.transcript().filter((r) => r.event === 'start' && r.argv?.includes('stdio'));
      expectEqual(agents.length, 1, 'agent processes started');
      expectEqual(agents[0].cwd.endsWith('/workspaces/general'), true, `agent folder ${agents[0].cwd}`);
      const methods = host
        .transcript()
        .filter((r) => r.event === 'recv')
        .map((r) => r.message?.method);
      expectEqual(methods.includes('initialize'), true, 'initialize sent');
      expectEqual(methods.includes('session/new'), false, 'no agent session opened');

      const { invoke, close } = await openPage(host);
      expectEqual(await invoke('session_prewarm'), null, 'session_prewarm answer');
      await close();
    } finally {
      await host.stop();
    }
  });
}
