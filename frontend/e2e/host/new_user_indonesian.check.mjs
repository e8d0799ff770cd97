// A new user who reads Indonesian works hard at the composer, against the real host, on a desktop
// window 1200 px wide and on a phone (390×844), in a project with a big tree (some 3,000 files,
// folders twelve deep, names with spaces, in other scripts and very long) and 200 chats: the
// sidebar scrolled to its end and searched, a chat found and opened; the page's own file chooser
// narrowed by typing, moved through by keys, its longest names there whole, and a folder with
// nothing to show said so; files attached (one picked, a picture pasted, one too large and one
// empty, each refusal worded); a message of 50,000 characters pasted and sent; a follow-up queued
// while a turn runs and steered into it; the slash menu with many skills, moved through by keys and
// narrowed to nothing; and a half-written draft kept across a switch of chats and a restart of the
// host. No screen shows English that Indonesian says in its own words or a raw code, none is
// wider than the window or scrolls sideways, no label is cut short, and the keyboard alone reaches
// every control with its focus shown.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endKeeping } from './harness.mjs';
import { PHONE, keyboardFaults, newUserWalk, wordsOf } from './newuser_walk.mjs';
import { rgbPng } from './png.mjs';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

const DESKTOP = { width: 1200, height: 800 };
const id = wordsOf('id');
const say = (key, params = {}) => (id[key] ?? `<no ${key} in id>`).replace(/\{(\w+)\}/g, (_, k) => params[k] ?? `{${k}}`);
// what the agent stand-in says in its own words, and the fixture's names
const THEIRS = ['This is the vorrel stand-in. You said:', 'demo', 'Markdown'];

// The big tree: names with spaces, in other scripts and very long, and folders twelve deep.
const LONG_NAME = `laporan-keuangan-triwulan-ketiga-tahun-anggaran-dua-ribu-dua-puluh-enam-versi-akhir-yang-sudah-disetujui-direksi-${'x'.repeat(60)}.md`;
const ODD_NAMES = ['catatan rapat mingguan.md', 'ドキュメント.txt', 'Отчёт за год.txt', 'تقرير.md', 'ข้อมูล ลูกค้า.csv', LONG_NAME];
const DEEP = ['sumber', ...Array.from({ length: 11 }, (_, i) => `tingkat-${i + 1}`)];
const CHATS = 200;
const chatId = (n) => `s-obrolan-${String(n).padStart(3, '0')}`;
const chatTitle = (n) => `Obrolan ${String(n).padStart(3, '0')} tentang modul pembayaran`;
// the two chats the drafts are written in, the newest of all
const FIRST = { id: 's-rencana', title: 'Rencana rilis', answer: 'Rilis dijadwalkan hari Jumat.' };
const SECOND = { id: 's-login', title: 'Perbaikan login', answer: 'Login sudah diperbaiki.' };
const SKILLS = 60;

const message = (mid, role, content) => ({ id: mid, role, content, thought: null, createdAt: NOW, isError: false });

/** The project "demo" with the big tree and the skills, and 200 chats besides the two with answers. */
function seed(h) {
  const at = (n) => new Date(Date.parse(NOW) - n * 60_000).toISOString();
  const rows = [
    chat(FIRST.id, FIRST.title, { updatedAt: '2026-03-02T10:00:00Z' }),
    chat(SECOND.id, SECOND.title, { updatedAt: '2026-03-02T09:00:00Z' }),
    ...Array.from({ length: CHATS }, (_, i) => chat(chatId(i + 1), chatTitle(i + 1), { updatedAt: at(i) })),
  ];
  seeding(rows)(h);
  for (const [row, question] of [
    [FIRST, 'Kapan rilisnya?'],
    [SECOND, 'Apakah login sudah beres?'],
  ]) {
    mkdirSync(join(h.dataRoot, 'sessions', row.id), { recursive: true });
    writeFileSync(join(h.dataRoot, 'sessions', row.id, 'messages.json'), JSON.stringify([message('u1', 'user', question), message('a1', 'assistant', row.answer)]));
  }
  const root = join(h.base, 'demo');
  let files = 0;
  for (let m = 0; m < 30; m++) {
    const dir = join(root, 'src', `modul-${String(m).padStart(2, '0')}`);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < 98; f++, files++) writeFileSync(join(dir, `berkas_${String(f).padStart(3, '0')}.ts`), `export const n = ${f};\n`);
  }
  const odd = join(root, 'dokumen');
  mkdirSync(odd, { recursive: true });
  for (const name of ODD_NAMES) writeFileSync(join(odd, name), 'isi\n');
  const deep = join(root, ...DEEP);
  mkdirSync(deep, { recursive: true });
  writeFileSync(join(deep, 'paling dalam.md'), 'dasar\n');
  mkdirSync(join(root, 'kosong'), { recursive: true });
  if (files + ODD_NAMES.length < 2_900) throw new Error('the tree is too small');
  for (let s = 0; s < SKILLS; s++) {
    const name = `keahlian-${String(s).padStart(2, '0')}`;
    mkdirSync(join(root, '.vorrel', 'skills', name), { recursive: true });
    writeFileSync(join(root, '.vorrel', 'skills', name, 'SKILL.md'), `---\nname: ${name}\ndescription: Keahlian nomor ${s} untuk proyek ini\n---\n`);
  }
}

// A prompt that asks to work keeps its turn open until a note is steered into it; every other
// prompt is echoed.
const SCENARIO = {
  steps: [
    { expect: 'session/prompt', params: { prompt: [{ text: { $contains: 'kerjakan' } }] }, noReply: true, as: 'turn' },
    { chunk: 'Sedang dikerjakan.' },
    { expect: '_zentari/interject', timeout: 120 },
    { chunk: 'Catatan diterima.' },
    { respond: 'turn', result: { stopReason: 'end_turn' } },
  ],
};

/** Pastes `files` ([name, type, bytes or a size of zeros]) into the composer, as from the clipboard. */
async function pasteFiles(page, files) {
  await page.getByTestId('composer-input').click();
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const [name, type, data] of list) dt.items.add(new File([new Uint8Array(data)], name, { type }));
    document.querySelector('[data-testid="composer-input"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, files);
}

/** Drops `files` ([name, type, size of zeros]) on the composer. */
async function dropFiles(page, files) {
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const [name, type, size] of list) dt.items.add(new File([new Uint8Array(size)], name, { type }));
    const form = document.querySelector('[data-testid="composer-input"]').closest('form');
    form.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, files);
}

/** The prompts the stand-in was sent, their text. */
const prompts = (host) =>
  host
    .transcript()
    .filter((r) => r.event === 'recv' && r.message?.method === 'session/prompt')
    .map((r) => (r.message.params?.prompt ?? []).filter((b) => b?.type === 'text').map((b) => b.text).join(''));

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor, browser } = ctx;
  // the stand-in echoes the prompt, where the host names the chat's earlier turns for the agent
  const walk = newUserWalk(ctx, { language: 'Indonesian', lang: 'id', locale: 'id-ID', fixtureNames: ['demo', 'Assistant', ...ODD_NAMES] });
  const { snap } = walk;
  const inIndonesian = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'id' || null, { what: 'the page in Indonesian' });
    await page.waitForTimeout(600);
  };
  const reader = (page, label, problems) => ({
    look: async (where, name) => {
      // a queued message is the user's own text, cut to its line on purpose: a click opens it whole
      const found = (await walk.closerLook(page, `${label} ${where}`, THEIRS)).filter((p) => !/cut short \["[^\]]*\(button\.queue-text\)"\]$/.test(p));
      problems.push(...found);
      if (name) await snap(page, `${label}-${name}`);
    },
    // the 200 chats of the sidebar come first in the tab order
    keys: async (scope, where, tabs = 900) => problems.push(...(await keyboardFaults(page, scope, `${label} ${where}`, { tabs }))),
    // a step that failed is told and shown, and leaves no dialog open over the next one
    step: async (name, fn) => {
      await walk.stepsOn(page, label, problems)(name, fn);
      for (let i = 0; i < 3 && (await page.locator('.modal-backdrop').count()); i++) await page.keyboard.press('Escape');
    },
  });

  /** Opens the chat `row` from the sidebar (the drawer on a phone), its answer shown. */
  async function openChat(page, phone, row) {
    if (phone) await page.getByTestId('drawer-toggle').click();
    await walk.chatRow(page, row.id).locator('.session-item').click();
    await page.getByText(row.answer).first().waitFor({ timeout: 20_000 });
    if (phone && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
  }

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    const phone = label === 'phone';
    await check(`new user id (${label}): the composer worked hard in a big project with 200 chats, all in Indonesian`, async () => {
      const host = await startHost({ prepare: seed, scenario: SCENARIO, settings: { ...readySettings, locale: 'id' } });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'id-ID' });
        const problems = [];
        const { look, keys, step } = reader(page, label, problems);
        const input = page.getByTestId('composer-input');
        await input.waitFor({ timeout: 20_000 });
        await inIndonesian(page);
        await openChat(page, phone, FIRST);
        await look('chat', 'chat');

        await step('200 chats in the sidebar', async () => {
          if (phone) await page.getByTestId('drawer-toggle').click();
          const last = walk.chatRow(page, chatId(CHATS));
          await last.scrollIntoViewIfNeeded();
          await last.waitFor();
          const box = await last.boundingBox();
          if (!box || box.y + box.height > viewport.height + 1 || box.y < 0) problems.push(`${label} sidebar: the last chat not in sight once scrolled to ${JSON.stringify(box)}`);
          await look('sidebar scrolled to its end', 'sidebar-end');
          await keys(phone ? '[data-testid="sidebar"]' : 'body', 'sidebar with 200 chats');
          // the search finds one chat of the 200 by its title, and says when none matches
          await page.getByTestId('sidebar-search').click();
          const search = page.getByTestId('search-input');
          await search.fill('tidak ada yang seperti ini qwxz');
          await page.getByTestId('search-dialog').getByText(say('search.none')).waitFor();
          await look('search, nothing found', 'search-none');
          await search.fill('Obrolan 137');
          const hit = page.getByTestId('search-hit').filter({ hasText: chatTitle(137) });
          await hit.waitFor();
          await look('search, a chat found', 'search-hit');
          await keys('[data-testid="search-dialog"]', 'search');
          await hit.click();
          await page.getByTestId('chat-header').getByText(chatTitle(137)).waitFor();
          if (phone && (await page.getByTestId('drawer-toggle').getAttribute('aria-expanded')) === 'true') await page.keyboard.press('Escape');
          await look('the found chat', 'found-chat');
          await openChat(page, phone, FIRST);
        });

        await step('the file chooser in the big tree', async () => {
          await page.getByTestId('attach-button').click();
          const chooser = page.getByTestId('folder-chooser');
          const path = page.getByTestId('folder-chooser-path');
          await waitFor(async () => (await path.inputValue()) === `${join(host.base, 'demo')}/` || null, { ms: 15_000, what: 'the chooser in the project folder' });
          await look('file chooser', 'chooser');
          // typing narrows the list: the thirty modules down to the ten of "modul-1"
          await path.fill(`${join(host.base, 'demo', 'src')}/modul-1`);
          await waitFor(async () => (await chooser.getByTestId('folder-chooser-entry').count()) === 10 || null, { what: 'the modules narrowed to ten' });
          // a folder with nothing to show says so
          await path.fill(`${join(host.base, 'demo', 'kosong')}/`);
          await chooser.getByText(say('fileChooser.empty')).waitFor();
          await look('file chooser, an empty folder', 'chooser-empty');
          await path.fill(`${join(host.base, 'demo', 'src', 'modul-07')}/berkas_09`);
          await waitFor(async () => (await chooser.getByTestId('file-chooser-entry').count()) === 8 || null, { what: 'the files narrowed to eight' });
          await path.fill(`${join(host.base, 'demo', 'dokumen')}/`);
          const long = chooser.getByTestId('file-chooser-entry').filter({ hasText: LONG_NAME.slice(0, 40) });
          await long.waitFor();
          // the longest name is there whole, inside the chooser, or cut with the whole name at hand
          const shown = await long.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const box = el.closest('[data-testid="folder-chooser"]').getBoundingClientRect();
            const cut = el.scrollWidth > el.clientWidth + 1;
            return { text: el.textContent.trim(), inside: r.right <= box.right + 1 && r.left >= box.left - 1, cut, title: el.getAttribute('title') ?? el.querySelector('[title]')?.getAttribute('title') ?? '' };
          });
          if (!shown.inside) problems.push(`${label} file chooser: the long name reaches out of the chooser`);
          if (shown.cut ? !shown.title.includes(LONG_NAME) : shown.text !== LONG_NAME) problems.push(`${label} file chooser: the long name not to be read whole ${JSON.stringify(shown)}`);
          await look('file chooser, long and foreign names', 'chooser-names');
          await keys('[data-testid="folder-chooser"]', 'file chooser');
          // the keys alone tick a file: Tab from the path field to it, Space ticks it
          await path.focus();
          const onFile = () => page.evaluate(() => document.activeElement?.closest('[data-testid="file-chooser-entry"]')?.textContent.includes('catatan rapat') ?? false);
          for (let i = 0; i < 30 && !(await onFile()); i++) await page.keyboard.press('Tab');
          if (!(await onFile())) throw new Error('Tab never reached the file with spaces from the path field');
          await page.keyboard.press('Space');
          await chooser.getByTestId('file-chooser-choose').click();
          await chooser.waitFor({ state: 'detached' });
          await page.getByTestId('attachment-chip').filter({ hasText: 'catatan rapat mingguan.md' }).waitFor();
        });

        await step('attachments pasted, too large and empty', async () => {
          await pasteFiles(page, [['Tangkapan layar.png', 'image/png', [...rgbPng(48, 32, (x, y) => [x * 5, y * 7, 120])]]]);
          await page.getByTestId('attachment-chip').filter({ hasText: /Tangkapan_layar\.png$/ }).waitFor();
          await look('a picture pasted', 'pasted');
          await pasteFiles(page, [['Foto besar.png', 'image/png', 41 * 1024 * 1024]]);
          const failed = page.locator('.composer-attachments .prompt-error');
          const tooLarge = say('files.attach.failed', { error: say('files.attach.tooLarge', { name: 'Foto besar.png', mib: '40' }) });
          await waitFor(async () => ((await failed.count()) ? (await failed.innerText()).trim() : null), { ms: 20_000, what: 'the refusal of the large file' });
          const said = (await failed.innerText()).trim();
          if (said !== tooLarge) problems.push(`${label} too large a file said as ${JSON.stringify(said)}`);
          await look('a file too large', 'too-large');
          await dropFiles(page, [['kosong.txt', 'text/plain', 0]]);
          const empty = say('files.attach.failed', { error: say('files.attach.empty', { name: 'kosong.txt' }) });
          await waitFor(async () => ((await failed.count()) && (await failed.innerText()).trim() !== said) || null, { what: 'the refusal of the empty file' });
          const saidEmpty = (await failed.innerText()).trim();
          if (saidEmpty !== empty) problems.push(`${label} an empty file said as ${JSON.stringify(saidEmpty)}`);
          await look('an empty file', 'empty-file');
          expectEqual(await page.getByTestId('attachment-chip').count(), 2, 'the chips: the picked file and the pasted picture');
          // each chip holds its thumbnail, name and remove button on one row, inside the composer
          const chips = await page.getByTestId('attachment-chip').evaluateAll((all) =>
            all.map((chip) => {
              const r = chip.getBoundingClientRect();
              const parts = [...chip.children].map((c) => c.getBoundingClientRect());
              const row = Math.max(...parts.map((p) => p.top)) < Math.min(...parts.map((p) => p.bottom));
              return { name: chip.querySelector('.attachment-name')?.textContent, row, inside: r.right <= window.innerWidth };
            }),
          );
          for (const chip of chips) if (!chip.row || !chip.inside) problems.push(`${label} attachment chip ${chip.name}: its parts apart ${JSON.stringify(chip)}`);
          await keys('.composer', 'composer with attachments');
        });

        await step('a message of 50,000 characters', async () => {
          const line = 'Tolong periksa bagian ini dengan teliti sebelum rilis. ';
          const long = `AWAL-PESAN ${line.repeat(Math.ceil(50_000 / line.length))}`.slice(0, 49_990) + ' AKHIR-PESAN';
          await input.click();
          await page.keyboard.insertText(long);
          expectEqual((await input.inputValue()).length, long.length, 'the pasted length in the composer');
          await page.keyboard.type('!');
          expectEqual((await input.inputValue()).endsWith('AKHIR-PESAN!'), true, 'a key typed after the long paste');
          await page.keyboard.press('Backspace');
          // the composer stays usable: its send button and its own box in the window, typing still works
          const send = page.locator('.composer button[type="submit"]');
          const box = await send.boundingBox();
          if (!box || box.y + box.height > viewport.height + 1 || box.y < 0) problems.push(`${label} long message: the send button out of the window ${JSON.stringify(box)}`);
          const field = await input.boundingBox();
          if (field.height > viewport.height * 0.6) problems.push(`${label} long message: the composer grew to ${Math.round(field.height)} px`);
          await look('a long message typed', 'long-typed');
          await input.press('Enter');
          const sent = await waitFor(() => prompts(host).find((p) => p.includes('AKHIR-PESAN')), { ms: 30_000, what: 'the long message at the agent' });
          if (!sent.includes(long)) problems.push(`${label} long message: the agent got ${sent.length} characters`);
          const shownMessage = page.getByTestId('message').filter({ hasText: 'AWAL-PESAN' }).first();
          await shownMessage.waitFor({ timeout: 30_000 });
          expectEqual((await shownMessage.innerText()).includes('AKHIR-PESAN'), true, 'the chat shows the long message to its end');
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
          expectEqual(await input.inputValue(), '', 'the composer emptied once sent');
          await look('a long message sent', 'long-sent');
        });

        await step('a follow-up queued and steered', async () => {
          await input.fill('kerjakan tugas besar ini');
          await input.press('Enter');
          await page.getByText('Sedang dikerjakan.').first().waitFor({ timeout: 30_000 });
          await input.fill('catatan tambahan untuk tugas itu');
          await input.press('Enter');
          const queue = page.getByTestId('queue-panel');
          await queue.getByText('catatan tambahan untuk tugas itu').waitFor();
          await look('a follow-up queued', 'queued');
          await keys('[data-testid="queue-panel"]', 'queue');
          await queue.getByRole('button', { name: say('queue.steer'), exact: true }).click();
          await page.getByText('Catatan diterima.').first().waitFor({ timeout: 30_000 });
          await page.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
          await look('the follow-up steered', 'steered');
        });

        await step('the slash menu with many skills', async () => {
          await input.fill('/');
          const menu = page.getByTestId('slash-menu');
          await menu.waitFor();
          await waitFor(async () => (await menu.getByText('/keahlian-', { exact: false }).count()) >= SKILLS || null, { what: 'the skills in the slash menu' });
          await look('slash menu', 'slash');
          // the arrows move through it, the chosen one kept in sight
          for (let i = 0; i < 40; i++) await input.press('ArrowDown');
          const active = menu.locator('[role="option"][aria-selected="true"]');
          const inSight = await active.evaluate((el) => {
            const r = el.getBoundingClientRect();
            const list = el.closest('ul').getBoundingClientRect();
            return r.top >= list.top - 1 && r.bottom <= list.bottom + 1 && r.bottom <= window.innerHeight;
          });
          if (!inSight) problems.push(`${label} slash menu: the chosen entry out of sight after the arrows`);
          await input.fill('/keahlian-4');
          await waitFor(async () => (await menu.locator('[role="option"]').count()) === 10 || null, { what: 'the skills narrowed' });
          await input.fill('/tidakadaperintahseperti');
          await menu.locator('.slash-empty').waitFor();
          await look('slash menu, nothing found', 'slash-none');
          await input.fill('');
          await menu.waitFor({ state: 'detached' });
        });

        await step('a draft kept across a switch of chats', async () => {
          await input.fill('draf setengah jadi: periksa modul pembayaran');
          await openChat(page, phone, SECOND);
          expectEqual(await input.inputValue(), '', 'the other chat’s composer');
          await openChat(page, phone, FIRST);
          expectEqual(await input.inputValue(), 'draf setengah jadi: periksa modul pembayaran', 'the draft back in its chat');
          await look('the draft back', 'draft-back');
        });
        expectEqual(problems, [], `what the Indonesian reader met at the composer (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });

    await check(`new user id (${label}): a half-written draft is kept after the host restarts`, async () => {
      const first = await startHost({ prepare: seed, settings: { ...readySettings, locale: 'id' } });
      let second = null;
      let context = null;
      try {
        const opened = await openPage(first, { viewport, locale: 'id-ID' });
        const problems = [];
        await opened.page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inIndonesian(opened.page);
        await openChat(opened.page, phone, SECOND);
        await opened.page.getByTestId('composer-input').fill('draf sebelum dimulai ulang');
        // the desktop's web view keeps the page's storage across launches: carried to the new host
        const kept = await opened.context.storageState();
        await opened.close();
        await endKeeping(first);
        second = await startHost({ env: { VORREL_APP_HOME: first.dataRoot, HOME: first.home } });
        context = await browser.newContext({
          viewport,
          locale: 'id-ID',
          storageState: { cookies: [], origins: kept.origins.filter((o) => o.origin === first.origin).map((o) => ({ ...o, origin: second.origin })) },
        });
        const page = await context.newPage();
        await page.goto(second.url);
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inIndonesian(page);
        await openChat(page, phone, SECOND);
        expectEqual(await page.getByTestId('composer-input').inputValue(), 'draf sebelum dimulai ulang', 'the draft after the restart');
        problems.push(...(await walk.closerLook(page, `${label} draft after the restart`, THEIRS)));
        await snap(page, `${label}-draft-restart`);
        expectEqual(problems, [], `what the Indonesian reader met after the restart (${label})`);
      } finally {
        await context?.close();
        await second?.stop();
        await first.stop();
      }
    });
  }
}
