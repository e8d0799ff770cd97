// A new project chosen in French on the page in a browser, where the shell has no folder dialog:
// the page's chooser browses the owner's folders (outside every trusted project), follows the path
// typed, a folder deeper than 64 characters included, and says a missing one in French; the new
// project's Files panel says in French that it is not trusted and offers Trust; an untrusted
// project's name keeps its room beside Trust at 420 px; and the set-up page's "Choose file…" picks
// the agent CLI in the same chooser, keeping the note it showed.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NOW, readySettings } from './seed.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../..');
const fr = readFileSync(join(repo, 'frontend/src/i18n/locales/fr.ts'), 'utf8');
/** The French words of `key`, its placeholders filled. */
const words = (key, params = {}) => {
  const found = new RegExp(`\\n  "${key.replace(/\./g, '\\.')}": "((?:[^"\\\\]|\\\\.)*)",`).exec(fr);
  if (!found) throw new Error(`no French words for ${key}`);
  return Object.entries(params).reduce((text, [name, value]) => text.replaceAll(`{${name}}`, value), JSON.parse(`"${found[1]}"`));
};

/** A folder of the kind a deep TMPDIR makes: its path is longer than the host quotes a value whole. */
const deepFolder = (host) => join(host.base, 'a-temporary-folder-with-a-long-name', 'and-another-level-below-it', 'demo-proj');

function seed(host) {
  const deep = deepFolder(host);
  mkdirSync(join(deep, 'src'), { recursive: true });
  writeFileSync(join(deep, 'README.md'), '# demo\n');
  mkdirSync(join(host.home, 'code', 'shop'), { recursive: true });
}

/** Whether a name is shown whole: its box as wide as its text laid out alone, to a fraction of a pixel (an ellipsis shows at less). */
const shownWhole = (label) =>
  label.evaluate((el) => {
    const alone = el.cloneNode(true);
    alone.style.cssText = 'position: absolute; visibility: hidden; width: auto; max-width: none; flex: none';
    el.parentElement.append(alone);
    const needed = alone.getBoundingClientRect().width;
    alone.remove();
    return el.getBoundingClientRect().width + 0.01 >= needed;
  });

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot }) {
  await check('project chooser (fr): a new project is browsed to, deep paths included, and its Files panel offers Trust', async () => {
    // the host's temporary folder (which it may list as its own) holds none of the folders chosen
    const hostTemp = mkdtempSync(join(tmpdir(), 'vorrel-chooser-tmp-'));
    const host = await startHost({ settings: { ...readySettings, locale: 'fr' }, prepare: seed, env: { TMPDIR: hostTemp } });
    try {
      const deep = deepFolder(host);
      if (deep.length <= 64) throw new Error(`the folder ${deep} is not deep enough`);
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('sidebar-add-project').click();
      const chooser = page.getByTestId('folder-chooser');
      const path = chooser.getByTestId('folder-chooser-path');
      const error = chooser.getByTestId('folder-chooser-error');
      const entries = chooser.getByTestId('folder-chooser-entry');
      // it opens on the home folder, listed though no trusted project holds it
      await entries.filter({ hasText: 'code/' }).waitFor({ timeout: 15_000 });
      expectEqual(await error.count(), 0, 'no refusal of the home folder');
      await shot(page, 'project-chooser-home-fr');

      // a missing folder is said in French, with the whole path typed
      await path.fill(`${deep}/nope/`);
      await error.getByText(words('sidebar.addPathMissing', { path: `${deep}/nope` }), { exact: true }).waitFor({ timeout: 15_000 });
      await shot(page, 'project-chooser-missing-fr');
      // the deep folder itself is listed, and what was said of the other path is gone
      await path.fill(`${deep}/`);
      await entries.filter({ hasText: 'src/' }).waitFor({ timeout: 15_000 });
      expectEqual(await error.count(), 0, 'nothing said of the folder listed');
      await chooser.getByTestId('folder-chooser-choose').click();
      await chooser.waitFor({ state: 'detached', timeout: 15_000 });
      const group = page.getByTestId('sidebar').locator('.project-group[data-project-id]').filter({ hasText: 'demo-proj' });
      await group.waitFor();
      // beside Trust, the new project's name is shown whole; the action gives way
      await group.getByTestId('project-trust').waitFor();
      const label = group.locator('.project-label');
      expectEqual(await shownWhole(label), true, 'the new project’s name shown whole');

      // the new project's Files panel: not trusted yet, said in French, with Trust at hand
      const toggle = page.getByTestId('side-toggle');
      await toggle.waitFor({ timeout: 30_000 });
      if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
      const untrusted = page.getByTestId('side-files-untrusted');
      await untrusted.getByText(words('sidebar.listOutsideTrusted', { path: deep }), { exact: true }).waitFor({ timeout: 15_000 });
      expectEqual((await page.getByTestId('side-workbench').innerText()).includes('trusted project'), false, 'no English refusal in the panel');
      expectEqual(await shownWhole(label), true, 'the new project’s name shown whole beside its chat');
      await shot(page, 'project-files-untrusted-fr');
      await untrusted.getByTestId('side-files-trust').click();
      const tree = page.getByTestId('side-file-tree');
      await tree.getByText('README.md').waitFor({ timeout: 15_000 });
      await shot(page, 'project-files-trusted-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
      rmSync(hostTemp, { recursive: true, force: true });
    }
  });

  await check('project chooser (fr): an untrusted project’s name keeps its room beside Trust at 420 px', async () => {
    const host = await startHost({
      settings: { ...readySettings, locale: 'fr' },
      prepare: (h) => {
        const projects = ['demo-alpha', 'demo-beta'].map((name) => {
          mkdirSync(join(h.base, name));
          return { id: `p-${name}`, name, path: join(h.base, name), trusted: false, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
        });
        writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify(projects, null, 2));
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 420, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await page.getByTestId('drawer-toggle').click();
      // the drawer in place (it slides in), as the reader sees it
      await waitFor(async () => ((await page.getByTestId('sidebar').boundingBox())?.x ?? -1) >= 0 || null, { what: 'the drawer open' });
      for (const name of ['demo-alpha', 'demo-beta']) {
        const group = page.locator(`.project-group[data-project-id="p-${name}"]`);
        await group.getByTestId('project-trust').waitFor({ timeout: 15_000 });
        const label = group.locator('.project-label');
        expectEqual([await label.textContent(), await shownWhole(label)], [name, true], `${name}: its name shown whole beside ${words('sidebar.trust')}`);
      }
      await shot(page, 'project-untrusted-names-fr-420');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('project chooser (fr): the set-up page’s Choose file picks the agent CLI in the page’s chooser', async () => {
    const host = await startHost({
      settings: { locale: 'fr' },
      env: { PATH: '/usr/bin:/bin' },
      prepare: (h) => {
        mkdirSync(join(h.home, 'tools'));
        symlinkSync(join(repo, 'tests/standins/vorrel'), join(h.home, 'tools', 'vorrel'));
        writeFileSync(join(h.home, 'tools', 'notes.txt'), 'not a program\n');
      },
    });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('setup-wizard').waitFor({ timeout: 20_000 });
      // a wrong path first: its note stays while the chooser opens and after it is closed
      await page.getByTestId('setup-path').fill('/opt/none/vorrel');
      await page.getByTestId('setup-path-check').click();
      const note = page.getByTestId('setup-note');
      await note.waitFor({ timeout: 15_000 });
      const said = await note.innerText();
      await page.getByTestId('setup-pick').click();
      const chooser = page.getByTestId('folder-chooser');
      await chooser.waitFor({ timeout: 15_000 });
      expectEqual(await note.innerText(), said, 'the note kept while the chooser shows');
      await chooser.getByRole('button', { name: words('common.cancel') }).click();
      await chooser.waitFor({ state: 'detached' });
      expectEqual(await note.innerText(), said, 'the note kept once it is closed');

      await page.getByTestId('setup-pick').click();
      await chooser.getByTestId('folder-chooser-entry').filter({ hasText: 'tools/' }).click();
      const program = chooser.getByTestId('file-chooser-entry').filter({ hasText: 'vorrel' });
      await program.waitFor({ timeout: 15_000 });
      expectEqual((await chooser.getByTestId('file-chooser-entry').allInnerTexts()).map((name) => name.trim()), ['vorrel'], 'only the programs of the folder');
      await program.getByRole('checkbox').check();
      const use = chooser.getByTestId('file-chooser-choose');
      expectEqual(await use.innerText(), words('setup.pickUse'), 'the button says what it does');
      await shot(page, 'setup-pick-chooser-fr');
      await use.click();
      await chooser.waitFor({ state: 'detached' });
      await page.getByTestId('setup-found').waitFor({ timeout: 30_000 });
      expectEqual(await page.getByTestId('setup-path').inputValue(), join(host.home, 'tools', 'vorrel'), 'the path picked');
      await shot(page, 'setup-pick-found-fr');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
