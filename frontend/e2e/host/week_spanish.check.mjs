// A user who reads Spanish, a week into their use, against the real host: many chats in two
// projects ("tienda", a git repository, and "blog", a fresh folder). An old chat found by search;
// chats renamed, pinned, archived and brought back from Settings, forked, exported and deleted
// (what is said before it is lost); a transcript imported; a half-written message kept across a
// switch of project; a long chat reopened after the host restarts; the git panel's first use in
// the fresh project (its first commit and a branch). Then on a phone (390×844) through the
// mirror: the chat list and a chat's menu (only what the mirror can do: no search, the export a
// download). No screen shows English that Spanish says in its own words, none is wider than the
// window, no label is cut short, every list shows what an action left, and the keyboard reaches
// the sidebar, the search and the chat menu.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endKeeping } from './harness.mjs';
import { DESKTOP, PHONE, cutTexts, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { NOW, chat, git, readySettings } from './seed.mjs';

const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };
const es = wordsOf('es');
const say = (key, params = {}) => es[key].replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);

const LONG = 600;
const day = (n) => new Date(Date.parse(NOW) - n * 86_400_000).toISOString();

// The chats of a week: ten in "tienda" (one long), four in "blog"; each holds a question and an answer.
const CHATS = [
  ['s-factura', 'p-tienda', 'Facturas de marzo', '¿Cómo genero la factura rectificativa?', 'Usa el módulo de facturas.', 6],
  ['s-carrito', 'p-tienda', 'Carrito vacío', '¿Por qué se vacía el carrito?', 'La cookie caduca.', 1],
  ['s-pagos', 'p-tienda', 'Pasarela de pagos', '¿Qué pasarela uso?', 'Cualquiera con pruebas.', 2],
  ['s-envios', 'p-tienda', 'Costes de envío', 'Calcula los envíos', 'Por peso y zona.', 3],
  ['s-stock', 'p-tienda', 'Avisos de stock', 'Avisa si no hay stock', 'Con un trabajo diario.', 4],
  ['s-cupones', 'p-tienda', 'Cupones', 'Añade cupones', 'Una tabla nueva.', 5],
  ['s-correo', 'p-tienda', 'Correos de pedido', 'Plantilla del correo', 'En la carpeta de plantillas.', 7],
  ['s-traduccion', 'p-tienda', 'Traducción', 'Traduce la tienda', 'Con ficheros de idioma.', 8],
  ['s-login', 'p-tienda', 'Inicio de sesión', 'Falla el inicio de sesión', 'Revisa la sesión.', 9],
  ['s-largo', 'p-tienda', 'Migración larga', null, null, 0.5],
  ['s-portada', 'p-blog', 'Portada del blog', 'Diseña la portada', 'Una rejilla de tres columnas.', 1.5],
  ['s-rss', 'p-blog', 'Canal RSS', 'Añade RSS', 'Un fichero feed.xml.', 2.5],
  ['s-comentarios', 'p-blog', 'Comentarios', 'Modera comentarios', 'Una cola de revisión.', 3.5],
  ['s-etiquetas', 'p-blog', 'Etiquetas', 'Agrupa por etiquetas', 'Una página por etiqueta.', 4.5],
];

const message = (id, role, content) => ({ id, role, content, thought: null, createdAt: NOW, isError: false });

function seed(h) {
  const project = (id, name) => {
    const path = join(h.base, name);
    mkdirSync(path, { recursive: true });
    return { id, name, path, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  };
  const tienda = project('p-tienda', 'tienda');
  const blog = project('p-blog', 'blog');
  writeFileSync(join(tienda.path, 'README.md'), '# tienda\n');
  git(tienda.path, 'init', '-q', '-b', 'main');
  git(tienda.path, 'add', '.');
  git(tienda.path, 'commit', '-q', '-m', 'primero');
  writeFileSync(join(blog.path, 'index.md'), '# blog\n');
  writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([tienda, blog], null, 2));
  const rows = CHATS.map(([id, projectId, title, , , ago]) => chat(id, title, { projectId, createdAt: day(ago + 1), updatedAt: day(ago) }));
  writeFileSync(join(h.dataRoot, 'sessions_index.json'), JSON.stringify(rows, null, 2));
  for (const [id, , , question, answer] of CHATS) {
    mkdirSync(join(h.dataRoot, 'sessions', id), { recursive: true });
    const messages = question
      ? [message('u1', 'user', question), message('a1', 'assistant', answer)]
      : Array.from({ length: LONG }, (_, i) => message(`m${i}`, i % 2 ? 'assistant' : 'user', `paso ${i} de la migración`));
    writeFileSync(join(h.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(messages));
  }
}

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  const walk = newUserWalk(ctx, { language: 'Spanish', lang: 'es', locale: 'es-ES', fixtureNames: ['tienda', 'blog', 'main', 'Chats'], wholeWords: true });
  const snap = (page, name) => ctx.shot(page, `week-es-${name}`);
  /** What is wrong with the screen: the walk's faults, and labels cut short. */
  const look = async (page, where) => {
    const found = await walk.faults(page, where);
    const cut = await page.evaluate(cutTexts);
    if (cut.length) found.push(`${where}: cut short ${JSON.stringify(cut)}`);
    return found;
  };
  const inSpanish = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'es' || null, { what: 'the page in Spanish' });
    await page.waitForTimeout(300);
  };
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);
  const rowOf = walk.chatRow;
  const menuOf = walk.chatMenu;
  const item = (menu, key) => menu.getByRole('menuitem', { name: say(key), exact: true });
  const stored = (h) => JSON.parse(readFileSync(join(h.dataRoot, 'sessions_index.json'), 'utf8'));

  await check('a week in Spanish: finding, renaming, pinning, archiving, forking, exporting, importing and deleting chats, a draft, a restart and the first git use', async () => {
    const first = await startHost({ settings: { ...readySettings, locale: 'es' }, prepare: seed });
    let second = null;
    const problems = [];
    let page = null;
    const step = async (name, fn) => {
      try {
        await fn();
      } catch (e) {
        if (page) await snap(page, `failed-${name.replace(/\W+/g, '-')}`);
        problems.push(`${name}: ${e.message.split('\n')[0]}`);
      }
    };
    try {
      const opened = await openPage(first, { viewport: DESKTOP, locale: 'es-ES' });
      page = opened.page;
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inSpanish(page);
      await rowOf(page, 's-factura').waitFor();
      problems.push(...(await look(page, 'the chat list')));
      await snap(page, 'list');
      problems.push(...(await keyboardFaults(page, '[data-testid="sidebar"]', 'sidebar', { tabs: 120 })));

      await step('search', async () => {
        await page.getByTestId('sidebar-search').click();
        const dialog = page.getByTestId('search-dialog');
        await dialog.waitFor();
        await page.getByTestId('search-input').fill('rectificativa');
        const hit = page.getByTestId('search-hit').filter({ hasText: 'Facturas de marzo' });
        await hit.waitFor({ timeout: 10_000 });
        problems.push(...(await look(page, 'search')));
        await snap(page, 'search');
        await page.getByTestId('search-input').fill('zzzz nada');
        await dialog.getByText(say('search.none')).waitFor();
        problems.push(...(await look(page, 'search, nothing found')));
        await page.getByTestId('search-input').fill('rectificativa');
        await hit.waitFor();
        // the hit is reached from the query by Tab and opened by Enter
        await page.keyboard.press('Tab');
        if (!(await hit.evaluate((el) => el === document.activeElement))) problems.push('search: Tab from the query does not reach the hit');
        await hit.press('Enter');
        await page.getByTestId('chat').getByText('Usa el módulo de facturas.').waitFor();
      });

      await step('rename', async () => {
        await item(await menuOf(page, 's-factura'), 'sidebar.rename').click();
        const input = page.getByRole('textbox', { name: say('sidebar.renameLabel') });
        await input.fill('Facturas rectificativas');
        await input.press('Enter');
        await rowOf(page, 's-factura').getByText('Facturas rectificativas').waitFor();
        await waitFor(() => stored(first).find((r) => r.id === 's-factura')?.title === 'Facturas rectificativas', { what: 'the new title stored' });
      });

      await step('pin', async () => {
        // the menu from the keyboard: its button reached by Tab, opened by Enter, its items by Tab
        await rowOf(page, 's-traduccion').locator('.session-item').focus();
        await page.keyboard.press('Tab');
        if (!(await rowOf(page, 's-traduccion').locator('.session-menu-button').evaluate((el) => el === document.activeElement))) problems.push('chat menu: its button not reached by Tab from the chat');
        await page.keyboard.press('Enter');
        await page.locator('.session-menu').waitFor();
        // the focus goes to its first item as it opens, then Tab walks the rest
        const reached = [];
        for (let i = 0; i < 30; i++) {
          if (i > 0) await page.keyboard.press('Tab');
          const name = await page.evaluate(() => (document.activeElement?.closest('.session-menu') ? document.activeElement.textContent.trim() : null));
          if (name && !reached.includes(name)) reached.push(name);
        }
        const items = await page.locator('.session-menu [role="menuitem"]').allInnerTexts();
        const missed = items.map((x) => x.trim()).filter((x) => !reached.includes(x));
        if (missed.length) problems.push(`chat menu: not reached by Tab ${JSON.stringify(missed)}`);
        await page.keyboard.press('Escape');
        await page.locator('.session-menu').waitFor({ state: 'detached' });
        const menu = await menuOf(page, 's-traduccion');
        problems.push(...(await look(page, 'chat menu')));
        await snap(page, 'chat-menu');
        await item(menu, 'sidebar.pin').click();
        // the pinned chat heads its project
        await waitFor(async () => (await page.locator('[data-project-id="p-tienda"] .session-row').first().getAttribute('data-session-id')) === 's-traduccion', {
          what: 'the pinned chat first',
        });
      });

      await step('archive and bring back', async () => {
        await item(await menuOf(page, 's-cupones'), 'sidebar.archive').click();
        await waitFor(async () => (await page.locator('[data-project-id="p-tienda"] .session-row[data-session-id="s-cupones"]').count()) === 0, { what: 'the archived chat out of its project' });
        await page.getByRole('button', { name: say('sidebar.showArchived', { n: 1 }) }).waitFor();
        await go(page, '#/settings/archived');
        const archivedRow = page.getByTestId('archived-row').filter({ hasText: 'Cupones' });
        await archivedRow.waitFor();
        problems.push(...(await look(page, 'settings, archived')));
        await snap(page, 'archived');
        await archivedRow.getByRole('button', { name: say('controls.archived.restore') }).click();
        await page.getByTestId('archived-note').waitFor();
        problems.push(...(await look(page, 'settings, archived restored')));
        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        await page.locator('[data-project-id="p-tienda"] .session-row[data-session-id="s-cupones"]').waitFor({ timeout: 5_000 });
        if (await page.getByRole('button', { name: say('sidebar.showArchived', { n: 1 }) }).count()) problems.push('the sidebar still offers one archived chat after it was brought back');
      });

      await step('fork', async () => {
        const before = stored(first).length;
        await item(await menuOf(page, 's-pagos'), 'sidebar.fork').click();
        await waitFor(() => stored(first).length === before + 1, { what: 'the fork stored' });
        const fork = stored(first).find((r) => !CHATS.some(([id]) => id === r.id));
        await rowOf(page, fork.id).waitFor();
        // the fork is named in the page's words, after the chat it came from
        if (fork.title !== say('sidebar.forkTitle', { title: 'Pasarela de pagos' })) problems.push(`fork: titled ${JSON.stringify(fork.title)}`);
        await page.getByTestId('chat').getByText('Cualquiera con pruebas.').waitFor();
        problems.push(...(await look(page, 'forked chat')));
        await snap(page, 'fork');
      });

      await step('export', async () => {
        const menu = await menuOf(page, 's-envios');
        const [download] = await Promise.all([page.waitForEvent('download'), item(menu, 'sidebar.export').click()]);
        const text = readFileSync(await download.path(), 'utf8');
        if (!text.includes('Calcula los envíos') || !text.includes('Por peso y zona.')) problems.push(`export: the chat's messages missing from ${JSON.stringify(text.slice(0, 200))}`);
        const english = walk.tellsIn(text);
        if (english.length) problems.push(`export: English left in ${JSON.stringify(english)}`);
      });

      await step('import a transcript', async () => {
        await page.getByTestId('sidebar-cli-sessions').click();
        const dialog = page.getByTestId('cli-sessions-dialog');
        await dialog.waitFor();
        problems.push(...(await look(page, 'import dialog')));
        await dialog.getByTestId('transcript-file-input').setInputFiles({
          name: 'notas de despliegue.md',
          mimeType: 'text/markdown',
          buffer: Buffer.from('## User\n\n¿Cómo despliego?\n\n## Assistant\n\nCon el script deploy.sh.\n'),
        });
        await page.getByTestId('chat').getByText('Con el script deploy.sh.').waitFor({ timeout: 15_000 });
        const row = stored(first).find((r) => r.title === 'notas de despliegue');
        if (!row) problems.push('import: no chat titled after the file');
        else await rowOf(page, row.id).waitFor();
        problems.push(...(await look(page, 'imported chat')));
        await snap(page, 'imported');
        if (await dialog.count()) await page.keyboard.press('Escape');
      });

      await step('delete', async () => {
        await item(await menuOf(page, 's-login'), 'sidebar.delete').click();
        const confirm = page.getByTestId('confirm-dialog');
        await confirm.waitFor();
        const said = await confirm.innerText();
        if (!said.includes(say('sidebar.deleteConfirm', { title: 'Inicio de sesión' }))) problems.push(`delete: asked as ${JSON.stringify(said)}`);
        problems.push(...(await look(page, 'delete asked')));
        await snap(page, 'delete');
        problems.push(...(await keyboardFaults(page, '[data-testid="confirm-dialog"]', 'delete asked', { tabs: 10 })));
        await confirm.getByRole('button', { name: say('sidebar.delete') }).click();
        await rowOf(page, 's-login').waitFor({ state: 'detached' });
        await waitFor(() => !stored(first).some((r) => r.id === 's-login'), { what: 'the chat gone from the index' });
      });

      await step('a half-written message across projects', async () => {
        await rowOf(page, 's-carrito').locator('.session-item').click();
        await page.getByTestId('chat').getByText('La cookie caduca.').waitFor();
        const input = page.getByTestId('composer-input');
        await input.fill('Quiero que el carrito dure');
        await rowOf(page, 's-portada').locator('.session-item').click();
        await page.getByTestId('chat').getByText('Una rejilla de tres columnas.').waitFor();
        if ((await input.inputValue()) !== '') problems.push(`draft: the blog chat shows ${JSON.stringify(await input.inputValue())}`);
        await input.fill('Y el blog');
        await rowOf(page, 's-carrito').locator('.session-item').click();
        await page.getByTestId('chat').getByText('La cookie caduca.').waitFor();
        await waitFor(async () => (await input.inputValue()) === 'Quiero que el carrito dure', { what: "the shop chat's draft back" });
      });

      await step('the first git use in the fresh project', async () => {
        await rowOf(page, 's-rss').locator('.session-item').click();
        await page.getByTestId('chat').getByText('Un fichero feed.xml.').waitFor();
        const panel = page.getByTestId('git-panel');
        if ((await page.getByTestId('git-toggle').getAttribute('aria-expanded')) !== 'true') await page.getByTestId('git-toggle').click();
        const changes = panel.getByTestId('git-changes');
        await changes.waitFor();
        await page.waitForTimeout(800);
        problems.push(...(await look(page, 'git, no repository')));
        await snap(page, 'git-fresh');
        // the user makes the first commit in a terminal, then comes back to the panel
        const blog = join(first.base, 'blog');
        git(blog, 'init', '-q', '-b', 'main');
        git(blog, 'add', '.');
        git(blog, 'commit', '-q', '-m', 'primera entrada');
        writeFileSync(join(blog, 'index.md'), '# blog\nhola\n');
        // the panel reads the folder again when asked
        const refresh = panel.getByRole('button', { name: say('git.refresh') });
        if (await refresh.count()) await refresh.click();
        else {
          problems.push(`git: after the first commit the panel still says ${JSON.stringify(await changes.innerText())}, with nothing to read it again`);
          await page.getByTestId('git-toggle').click();
          await page.getByTestId('git-toggle').click();
        }
        await waitFor(async () => (await panel.getByTestId('git-branch').count()) && (await panel.getByTestId('git-branch').innerText()) === 'main', { what: 'the branch of the first commit' });
        await panel.getByTestId('git-file').filter({ hasText: 'index.md' }).waitFor();
        problems.push(...(await look(page, 'git, first commit')));
        await snap(page, 'git-first-commit');
        // a branch: a worktree on a new branch from the worktrees tab
        await panel.getByRole('tab', { name: say('git.tab.worktrees') }).click();
        const worktrees = panel.getByTestId('git-worktrees');
        await worktrees.waitFor();
        await page.waitForTimeout(600);
        problems.push(...(await look(page, 'git worktrees')));
        await snap(page, 'git-worktrees');
        await worktrees.getByRole('textbox', { name: say('git.wt.name') }).fill('rama-rss');
        await worktrees.getByRole('combobox', { name: say('git.wt.layout') }).selectOption('sibling');
        await worktrees.getByRole('button', { name: say('git.wt.add') }).click();
        const note = worktrees.getByTestId('git-wt-note');
        await note.waitFor({ timeout: 15_000 });
        await worktrees.getByTestId('git-worktree').filter({ hasText: 'rama-rss' }).first().waitFor({ timeout: 5_000 }).catch(async () => problems.push(`git: the new branch not listed, said ${JSON.stringify(await note.innerText())}`));
        if (!git(blog, 'branch', '--list').includes('rama-rss')) problems.push(`git: no branch made, said ${JSON.stringify(await note.innerText())}`);
        problems.push(...(await look(page, 'git, a branch')));
        await snap(page, 'git-branch');
      });

      await step('a long chat after a restart', async () => {
        // the same window comes back: the host serves the page where it served it before
        await endKeeping(first);
        second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
        expectEqual(second.origin, first.origin, 'the page served where it was');
        await page.goto(second.url);
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inSpanish(page);
        await rowOf(page, 's-largo').locator('.session-item').click();
        await page.getByTestId('chat').getByText(`paso ${LONG - 1} de la migración`).waitFor({ timeout: 15_000 });
        // the draft and the chats' changes of before the restart are still there
        const titles = stored(first).map((r) => r.title);
        for (const t of ['Facturas rectificativas', 'notas de despliegue']) if (!titles.includes(t)) problems.push(`restart: the chat ${t} lost`);
        await rowOf(page, 's-carrito').locator('.session-item').click();
        await waitFor(async () => (await page.getByTestId('composer-input').inputValue()) === 'Quiero que el carrito dure', { what: 'the draft after a restart' });
        await rowOf(page, 's-largo').locator('.session-item').click();
        await page.getByTestId('chat').getByText(`paso ${LONG - 1} de la migración`).waitFor({ timeout: 15_000 });
        problems.push(...(await look(page, 'long chat after a restart')));
        await snap(page, 'long-chat');
      });
      expectEqual(problems, [], 'what the Spanish reader met in a week');
      await opened.assertClean();
      await opened.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });

  await check('a week in Spanish on a phone through the mirror: the chat list, a chat menu of what the phone can do, and the export', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'es' }, prepare: seed, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'es-ES' });
      await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      const problems = [];
      // the mirror started from its settings page, with write access, as the user would
      const { phone, context } = await walk.phoneThroughMirror(page, invoke, problems, look);
      phoneContext = context;
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inSpanish(phone);
      // the drawer opened where the chat list is out of sight
      const drawer = async (id) => {
        const box = await rowOf(phone, id).boundingBox();
        if (!box || box.x < 0 || box.x >= PHONE.width) await phone.getByTestId('drawer-toggle').click();
        await waitFor(async () => ((await rowOf(phone, id).boundingBox())?.x ?? -1) >= 0, { what: 'the chat list in sight' });
      };
      await phone.getByTestId('drawer-toggle').click();
      await rowOf(phone, 's-factura').waitFor();
      await phone.waitForTimeout(500);
      problems.push(...(await look(phone, 'phone chat list')));
      await snap(phone, 'phone-list');
      const menu = await menuOf(phone, 's-rss');
      await phone.waitForTimeout(300);
      problems.push(...(await look(phone, 'phone chat menu')));
      await snap(phone, 'phone-menu');
      const box = await menu.boundingBox();
      if (!box || box.x < 0 || box.x + box.width > PHONE.width) problems.push(`phone chat menu spans ${JSON.stringify(box)}`);
      await phone.keyboard.press('Escape');
      // the mirror does not search the chats: the phone offers no search to be refused
      if (await phone.getByTestId('sidebar-search').count()) problems.push('phone: a search is offered that the mirror cannot run');
      await drawer('s-factura');
      await rowOf(phone, 's-factura').locator('.session-item').click();
      await phone.getByTestId('chat').getByText('Usa el módulo de facturas.').waitFor({ timeout: 10_000 });
      // a chat picked closes the drawer: the chat is seen whole
      await waitFor(async () => ((await rowOf(phone, 's-factura').boundingBox())?.x ?? -1) < 0 || null, { what: 'the drawer closed' });
      problems.push(...(await look(phone, 'phone chat')));
      await snap(phone, 'phone-chat');
      // what the phone cannot do to a chat is not offered there, never asked and then refused
      const raw = async (where) => {
        await phone.waitForTimeout(800);
        if ((await phone.locator('body').innerText()).includes('UNSUPPORTED')) problems.push(`${where}: the host's code shown`);
        problems.push(...(await look(phone, where)));
      };
      await drawer('s-cupones');
      const phoneMenu = await menuOf(phone, 's-cupones');
      const offered = (await phoneMenu.getByRole('menuitem').allInnerTexts()).map((x) => x.trim());
      const desktopOnly = ['sidebar.pin', 'sidebar.fork', 'sidebar.rewind', 'sidebar.options', 'sidebar.moveTo', 'sidebar.archive', 'sidebar.delete', 'controls.markScheduled', 'controls.fileUnder'];
      const wrongly = desktopOnly.filter((key) => offered.includes(say(key)));
      if (wrongly.length) problems.push(`phone chat menu offers what the mirror cannot do: ${JSON.stringify(wrongly.map((key) => say(key)))}`);
      for (const key of ['sidebar.rename', 'sidebar.export']) if (!offered.includes(say(key))) problems.push(`phone chat menu lacks ${say(key)}`);
      // the export is a download on the phone, not a refusal of the host's save dialog
      const download = phone.waitForEvent('download', { timeout: 10_000 });
      await item(phoneMenu, 'sidebar.export').click();
      const file = await download.catch(() => null);
      if (!file) problems.push('phone export: no download');
      else if (!file.suggestedFilename().endsWith('.md')) problems.push(`phone export: downloaded ${file.suggestedFilename()}`);
      await raw('phone export');
      if (await phone.getByTestId('notice-banner').count()) problems.push(`phone export: ${JSON.stringify(await phone.getByTestId('notice-banner').first().innerText())}`);
      await snap(phone, 'phone-export');
      // the project menu changes the project on the computer: not offered on the phone
      await drawer('s-cupones');
      if (await phone.getByTestId('project-menu-button').count()) problems.push('phone: the project menu is offered');
      if (await phone.getByTestId('sidebar-add-project').count()) problems.push('phone: adding a project is offered');
      // a chat picked closes the drawer
      await rowOf(phone, 's-cupones').locator('.session-item').click();
      await waitFor(async () => ((await rowOf(phone, 's-cupones').boundingBox())?.x ?? -1) < 0 || null, { what: 'the drawer closed' });
      // the agents' dashboard lists the chats; the processes the mirror does not report are no raw refusal
      await phone.getByTestId('ops-entry').click();
      await phone.getByTestId('ops-dashboard').click();
      await phone.getByTestId('dashboard-counts').waitFor();
      await raw('phone agents dashboard');
      // the phone cannot ask for the host's processes: nothing says it is loading them
      if (await phone.getByTestId('dashboard-agents').count()) problems.push(`phone agents dashboard: ${JSON.stringify(await phone.getByTestId('dashboard-agents').innerText())}`);
      await snap(phone, 'phone-dashboard');
      await phone.keyboard.press('Escape');
      // the reliability centre reads the audit ledger; pruning and emptying it stay on the computer
      await phone.getByTestId('ops-entry').click();
      await phone.getByTestId('ops-reliability').click();
      await phone.getByTestId('ledger-export').waitFor();
      for (const id of ['ledger-prune', 'ledger-clear']) if (await phone.getByTestId(id).count()) problems.push(`phone reliability: ${id} offered`);
      await raw('phone reliability');
      await phone.keyboard.press('Escape');
      // Settings › Archived on the phone: kept to the computer, and said so
      await go(phone, '#/settings/archived');
      await phone.getByTestId('settings-overlay').waitFor();
      await raw('phone archived');
      await snap(phone, 'phone-archived');
      await phone.keyboard.press('Escape');
      await phone.getByTestId('settings-overlay').waitFor({ state: 'detached' });
      expectEqual(problems, [], 'what the Spanish reader met on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
