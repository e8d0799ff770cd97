// The page's contract with the host: the shell operations the page calls exist. The workbench's
// notification fallback answers from the desktop's notification service, and the main window's
// always-on-top switch keeps the window above the others.

import { control, hostSocket } from './harness.mjs';

export default async function ({ check, startHost, openPage, expectEqual }) {
  await check('the shell shows a notification for the page or says why it cannot', async () => {
    const host = await startHost();
    try {
      const { invoke, assertClean, close } = await openPage(host);
      const answer = (args) =>
        invoke('plugin:notification|notify', args).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, text: String(error?.message ?? error) }),
        );
      const shown = await answer({ options: { title: 'Turn finished', body: 'Reply ready', silent: false, extra: { sessionId: 's1' } } });
      if (!shown.ok) {
        // no notification service on this machine's session bus: its own reason, not a missing operation
        expectEqual(/not available on this platform|not allowed/.test(shown.text), false, `notify refusal (${shown.text})`);
        expectEqual(/notification service|session bus/.test(shown.text), true, `notify refusal names the service (${shown.text})`);
      } else {
        expectEqual(shown.value, null, 'notify answer');
      }
      const blank = await answer({ options: { title: '  ', body: 'x' } });
      expectEqual(blank.ok, false, 'a blank title is refused');
      expectEqual(blank.text.includes('a title is needed'), true, `blank title refusal (${blank.text})`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('the page keeps its window above the others through the shell', async () => {
    const socket = hostSocket('vorrel-e2e-ctl');
    const host = await startHost({ env: { VORREL_CONTROL_SOCKET: socket } });
    try {
      const { invoke, assertClean, close } = await openPage(host);
      const onTop = async () => (await control(socket, { query: 'windows' })).find((w) => w.label === 'main')?.alwaysOnTop;
      expectEqual(await onTop(), false, 'not above the others at first');
      expectEqual(await invoke('plugin:window|set_always_on_top', { value: true }), null, 'switched on');
      expectEqual(await onTop(), true, 'above the others');
      expectEqual(await invoke('plugin:window|set_always_on_top', { value: false }), null, 'switched off');
      expectEqual(await onTop(), false, 'back among the others');
      const refused = await invoke('plugin:window|set_always_on_top', { value: 'yes' }).then(
        () => 'answered',
        (error) => String(error?.message ?? error),
      );
      expectEqual(refused.includes('expected a boolean'), true, `a value that is no boolean is refused (${refused})`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
