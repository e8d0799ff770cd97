// "What the agent sees" of a trusted project whose agent report says nothing of trust: the panel
// shows the app's own word, "trusted", not "unknown".
import { chat, readySettings, seeding } from './seed.mjs';

export default async function ({ check, startHost, openPage, expectEqual }) {
  await check('inspection: a trusted project reads as trusted when the agent does not say', async () => {
    const host = await startHost({ settings: readySettings, prepare: seeding([chat('s-one', 'One chat')]) });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByLabel('Project menu of demo').click();
      await sidebar.getByTestId('project-inspect').click();
      const head = page.getByTestId('inspection-panel').getByTestId('inspection-head');
      await head.waitFor({ timeout: 20_000 });
      expectEqual((await head.innerText()).endsWith('project trust: trusted'), true, `the head: ${await head.innerText()}`);
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
