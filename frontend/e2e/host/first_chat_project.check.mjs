// A project added from the sidebar is where the next chat runs: the first message typed after the
// add goes to a chat of that project, whose agent works in its folder (not the general
// workspace), listed under the project with its Git and Files panels. A refusal of the add shows
// in the sidebar and is said again in the language the page is switched to.
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { git, readySettings, when } from './seed.mjs';
import { deepFolder, shownWhole } from './harness.mjs';

const scenario = { handlers: [when('hello', [{ chunk: 'Hello from the project.', messageId: 'm-hello' }])] };

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('first chat: the message typed right after Add project runs in that project', async () => {
    const host = await startHost({ settings: readySettings, scenario });
    try {
      const folder = join(host.base, 'shop');
      mkdirSync(folder);
      writeFileSync(join(folder, 'README.md'), '# shop\n');
      git(folder, 'init', '-q', '-b', 'main');
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 } });
      // The host's answers to the add and to the making of the project's chat are held back here
      // while the check looks at the composer: a message typed in those moments must not go to
      // the chat shown before (the general workspace's).
      const holding = new Map();
      await page.routeWebSocket(/.*/, (ws) => {
        const server = ws.connectToServer();
        const methods = new Map();
        const frame = (text) => {
          try {
            return JSON.parse(String(text));
          } catch {
            return null;
          }
        };
        ws.onMessage((text) => {
          const f = frame(text);
          if (f?.type === 'req') methods.set(f.id, f.method);
          server.send(text);
        });
        server.onMessage((text) => {
          const f = frame(text);
          const held = f?.type === 'res' ? holding.get(methods.get(f.id)) : undefined;
          if (held) held.push(() => ws.send(text));
          else ws.send(text);
        });
      });
      await page.reload();
      const composer = page.getByTestId('composer-input');
      await composer.waitFor();
      const hold = (method) => holding.set(method, []);
      const heldBack = (method) => waitFor(() => (holding.get(method)?.length ?? 0) > 0 || null, { ms: 30_000, what: `the answer to ${method}` });
      const release = (method) => {
        const held = holding.get(method) ?? [];
        holding.delete(method);
        held.forEach((send) => send());
      };

      const sidebar = page.getByTestId('sidebar');
      await sidebar.getByLabel('Project folder path').fill(folder);
      hold('project_add');
      hold('session_create');
      await sidebar.locator('.add-path').getByRole('button', { name: 'Add', exact: true }).click();
      await heldBack('project_add');
      expectEqual(await composer.isDisabled(), true, 'the composer takes nothing while the add is on its way');
      release('project_add');
      const group = sidebar.locator('.project-group[data-project-id]').filter({ hasText: 'shop' });
      await group.waitFor();
      const projectId = await group.getAttribute('data-project-id');
      await heldBack('session_create');
      expectEqual(await composer.isDisabled(), true, 'the composer takes nothing while the project’s chat is made');
      release('session_create');

      // the first message, typed at once: the composer takes it once the project's chat shows
      await composer.fill('hello there');
      await composer.press('Enter');
      await page.getByTestId('transcript').getByText('Hello from the project.').waitFor({ timeout: 30_000 });

      const rows = JSON.parse(readFileSync(join(host.dataRoot, 'sessions_index.json'), 'utf8'));
      const sent = rows.filter((r) => r.title !== 'New chat' || r.projectId);
      expectEqual(rows.length, 1, `one chat made: ${JSON.stringify(rows)}`);
      expectEqual(sent[0]?.projectId, projectId, 'the chat belongs to the project just added');
      const opened = host.transcript().filter((r) => r.event === 'recv' && r.message?.method === 'session/new');
      const cwds = opened.map((r) => r.message.params?.cwd);
      expectEqual(cwds.length >= 1 && cwds.every((cwd) => realpathSync(cwd) === realpathSync(folder)), true, `the agent works in the project's folder: ${JSON.stringify(cwds)}`);

      // listed under its project, not under Chats, with the project's panels beside it
      await group.locator('.session-item').first().waitFor();
      expectEqual(await sidebar.locator('.project-group:not([data-project-id])').filter({ hasText: 'hello' }).count(), 0, 'not listed under Chats');
      await page.getByTestId('git-toggle').waitFor();
      await page.getByTestId('side-toggle').waitFor();
      await page.getByTestId('git-panel').getByText('README.md').waitFor({ timeout: 15_000 });
      await shot(page, 'first-chat-project');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check("first chat: the add's refusal follows a switch of language while it shows", async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'en' } });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 } });
      const sidebar = page.getByTestId('sidebar');
      // below a deep folder: the refusal names a path longer than the sidebar is wide
      const missing = join(deepFolder(host.base, 'typed'), 'nowhere');
      await sidebar.getByLabel('Project folder path').fill(missing);
      await sidebar.locator('.add-path').getByRole('button', { name: 'Add', exact: true }).click();
      const note = sidebar.getByTestId('project-add-message');
      await shownWhole(note, `${missing} does not exist. Check the path and try again.`);
      await page.evaluate(() => (location.hash = '#/settings/general/app'));
      await page.getByTestId('language-select').selectOption('fr');
      await page.waitForFunction(() => document.documentElement.lang === 'fr');
      await page.evaluate(() => (location.hash = '#/'));
      await shownWhole(note, `${missing} n’existe pas. Vérifiez le chemin et réessayez.`, { timeout: 10_000 });
      expectEqual((await note.innerText()).includes('does not exist'), false, `no English left: ${await note.innerText()}`);
      await page.evaluate(() => (location.hash = '#/settings/general/app'));
      await page.getByTestId('language-select').selectOption('ja');
      await page.waitForFunction(() => document.documentElement.lang === 'ja');
      await page.evaluate(() => (location.hash = '#/'));
      await waitFor(async () => !(await note.innerText()).includes('n’existe pas') || null, { what: `the Japanese words: ${await note.innerText()}` });
      await shot(page, 'first-chat-refusal-ja');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
