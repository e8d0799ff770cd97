// Adding a project by its path against the real host, when the path is no folder or the folder is
// already listed: what the user typed stays for them to correct, the message names the path and
// says what is wrong with it, and a folder already in the list is shown rather than passed over,
// whichever way its path is written (a trailing slash, a "." or a link); a relative path is
// refused even where such a folder lies beside the host's own working folder.
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { checkNeeding } from './harness.mjs';

const NOW = '2026-03-01T10:00:00Z';

function storedProjects(host) {
  const file = join(host.dataRoot, 'projects.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : [];
}

/** A project folder, one listed project (alpha), a plain file and a looping link beside them. */
function seed(host) {
  host.folder = join(host.base, 'work', 'alpha');
  host.file = join(host.base, 'work', 'notes.txt');
  host.missing = join(host.base, 'work', 'gone');
  // two links that name each other: something is there, but the host cannot look at it
  host.looping = join(host.base, 'work', 'loop-a');
  mkdirSync(host.folder, { recursive: true });
  writeFileSync(host.file, 'not a folder\n');
  symlinkSync(join(host.base, 'work', 'loop-b'), host.looping);
  symlinkSync(host.looping, join(host.base, 'work', 'loop-b'));
  const project = { id: 'p-alpha', name: 'alpha', path: host.folder, trusted: false, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
}

/** The same, and a link to the listed folder. */
function seedWithLink(host) {
  seed(host);
  host.link = join(host.base, 'alpha-link');
  symlinkSync(host.folder, host.link);
}

export default async function ({ check: run, startHost, openPage, expectEqual, shot, waitFor }) {
  const check = checkNeeding(run);

  await check('a typed path that is no folder stays in the box and the message says why', ['project_add', 'paths_classify'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      const field = sidebar.getByLabel('Project folder path');
      const message = sidebar.getByTestId('project-add-message');
      for (const [path, says] of [
        [host.missing, 'does not exist'],
        [host.file, 'is a file, not a folder'],
        [host.looping, 'cannot be read as a folder'],
      ]) {
        await field.fill(path);
        await sidebar.getByRole('button', { name: 'Add', exact: true }).click();
        await waitFor(async () => (await message.count()) > 0 && (await message.innerText()).includes(says), { what: `the message for ${path}` });
        const text = await message.innerText();
        expectEqual(text.includes(path), true, `the message names the path: ${text}`);
        expectEqual(await message.getAttribute('role'), 'alert', 'a refusal is announced');
        expectEqual(await field.inputValue(), path, 'what was typed stays to be corrected');
      }
      await shot(page, 'project-add-refused');
      // correcting the text takes the old message away
      await field.fill(host.folder);
      await waitFor(async () => (await message.count()) === 0, { what: 'the message gone once the text changes' });
      expectEqual(storedProjects(host).length, 1, 'nothing was added');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a folder that is already a project is shown, with a word that it is there', ['project_add'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      const sidebar = page.getByTestId('sidebar');
      await page.locator('[data-project-id="p-alpha"]').waitFor();
      await sidebar.getByLabel('Project folder path').fill(host.folder);
      await sidebar.getByRole('button', { name: 'Add', exact: true }).click();
      const message = sidebar.getByTestId('project-add-message');
      await message.waitFor();
      const text = await message.innerText();
      expectEqual(/alpha/.test(text) && /already/.test(text), true, `the message says the project is already there: ${text}`);
      await page.locator('[data-project-id="p-alpha"].project-found').waitFor();
      expectEqual(storedProjects(host).length, 1, 'still one row');
      await shot(page, 'project-add-existing');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('the folder chooser keeps a refused path open for correction', ['project_add', 'project_add_dialog', 'fs_list_dir'], async () => {
    const host = await startHost({ prepare: seed });
    try {
      const { page, assertClean, close } = await openPage(host);
      // the headless shell has no folder dialog: the page's own chooser opens
      await page.getByTestId('sidebar-add-project').click();
      const chooser = page.getByRole('dialog', { name: 'Choose the project folder' });
      await chooser.waitFor({ timeout: 30_000 });
      const field = chooser.getByTestId('folder-chooser-path');
      await field.fill(host.file);
      await chooser.getByTestId('folder-chooser-choose').click();
      const error = chooser.getByTestId('folder-chooser-error');
      await waitFor(async () => (await error.count()) > 0 && (await error.innerText()).includes('is a file, not a folder'), { what: 'the refusal in the chooser' });
      expectEqual((await error.innerText()).includes(host.file), true, 'the refusal names the path');
      expectEqual(await field.inputValue(), host.file, 'the chooser keeps what was typed');
      await shot(page, 'project-add-chooser-refused');
      // the folder itself is already a project: the chooser closes and the sidebar says so
      await field.fill(host.folder);
      await chooser.getByTestId('folder-chooser-choose').click();
      await chooser.waitFor({ state: 'detached' });
      await page.getByTestId('project-add-message').filter({ hasText: 'already' }).waitFor();
      await page.locator('[data-project-id="p-alpha"].project-found').waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('another spelling of a listed folder finds its project; a relative path is refused, in German', ['project_add', 'paths_classify'], async () => {
    const host = await startHost({ prepare: seedWithLink, settings: { locale: 'de', onboardingDone: true } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'de-DE' });
      const sidebar = page.getByTestId('sidebar');
      await page.locator('[data-project-id="p-alpha"]').waitFor();
      const field = sidebar.getByLabel('Pfad des Projektordners');
      const message = sidebar.getByTestId('project-add-message');
      const add = async (path) => {
        await field.fill(path);
        await waitFor(async () => (await message.count()) === 0, { what: 'the last message gone' });
        await sidebar.getByRole('button', { name: 'Hinzufügen', exact: true }).click();
        await message.waitFor();
        return message.innerText();
      };

      for (const path of [`${host.folder}/`, `${host.folder}/.`, host.link]) {
        const text = await add(path);
        expectEqual(text, '„alpha“ ist bereits in Ihren Projekten.', `the project found for ${path}`);
        expectEqual(await message.getAttribute('role'), 'status', 'a project found is a plain status');
        await page.locator('[data-project-id="p-alpha"].project-found').waitFor();
        expectEqual(storedProjects(host).length, 1, `no second row for ${path}`);
      }
      await shot(page, 'project-add-spelling-de');

      // "work/alpha" is there beside the host's working folder: it is still no full path
      const relative = join('work', 'alpha');
      const text = await add(relative);
      expectEqual(text, `${relative} ist kein vollständiger Pfad. Geben Sie den ganzen Pfad des Ordners an, beginnend mit /.`, 'the relative path refused');
      expectEqual(await message.getAttribute('role'), 'alert', 'a refusal is announced');
      expectEqual(await field.inputValue(), relative, 'what was typed stays to be corrected');
      await shot(page, 'project-add-relative-de');
      const rows = storedProjects(host);
      expectEqual(rows.map((p) => p.path), [host.folder], 'the list is as it was');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
