// The side workbench against the real host: the file tree opens a TypeScript file in the editor, an
// edit is saved to disk, and an edit after the file changed on disk is refused with the conflict
// text and a reload that brings the disk's text, and Markdown is edited as rich text (read-only there
// when the file would not come back unchanged); a PDF page is drawn, an xlsx sheet, a Word file's
// text and a Markdown file are shown, none of them running markup from the file. In Japanese the
// editor's fold markers and its search panel speak Japanese.
import { copyFileSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const NOW = '2026-03-01T10:00:00Z';
const fixtures = fileURLToPath(new URL('../fixtures/', import.meta.url));

/** A trusted project with a source file and the document fixtures, and one chat in it. */
function seedProject(host) {
  const dir = join(host.base, 'proj');
  mkdirSync(join(dir, 'src'), { recursive: true });
  mkdirSync(join(dir, 'docs'), { recursive: true });
  writeFileSync(join(dir, 'src', 'main.ts'), 'export const greeting = "hello";\n');
  writeFileSync(join(dir, 'src', 'fold.ts'), 'export function twice(n: number) {\n  const d = n * 2;\n  return d;\n}\n');
  writeFileSync(join(dir, 'AGENTS.md'), '# Rules\n');
  writeFileSync(join(dir, 'docs', 'plan.md'), '# Plan\n\nFirst item.\n\n- keep this list\n');
  writeFileSync(
    join(dir, 'docs', 'badge.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" onload="top.__svgRan=true"><script>top.__svgRan=true</script><rect width="40" height="20" fill="#c00"/></svg>',
  );
  writeFileSync(join(dir, 'docs', 'big.log'), 'line of the log\n'.repeat(400_000));
  // 3 MiB: under the edit limit, over the 2 MiB the host reads of a text
  writeFileSync(join(dir, 'docs', 'mid.log'), 'line of the log\n'.repeat(196_608));
  // a Latin-1 file: its "é" is one byte that is not UTF-8
  writeFileSync(join(dir, 'docs', 'latin1.txt'), Buffer.from('caf\xe9 cr\xe8me\n', 'latin1'));
  for (const name of ['figures.pdf', 'sales.xlsx', 'notes.docx', 'guide.md']) copyFileSync(join(fixtures, name), join(dir, 'docs', name));
  // half a second of a 440 Hz tone as 8 kHz 16-bit mono PCM
  const samples = 4000;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(16000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) wav.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000)), 44 + i * 2);
  writeFileSync(join(dir, 'docs', 'tone.wav'), wav);
  const project = { id: 'p-side', name: 'proj', path: dir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  const session = {
    id: 's-side', projectId: 'p-side', title: 'Side chat', agentSessionId: null, createdAt: NOW, updatedAt: NOW, modelId: null,
    archived: false, pinned: false, scheduled: false, worktreeBranch: null,
  };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([session], null, 2));
  mkdirSync(join(host.dataRoot, 'sessions', 's-side'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-side', 'messages.json'), '[]');
  host.project = dir;
}

async function openWorkbench(page) {
  await page.getByTestId('sidebar').getByRole('button', { name: 'Side chat' }).click();
  const panel = page.getByTestId('side-workbench');
  await panel.getByTestId('side-toggle').click();
  await panel.getByTestId('side-file-tree').waitFor();
  return panel;
}

async function openFile(panel, folder, name) {
  const tree = panel.getByTestId('side-file-tree');
  const dir = tree.getByRole('button', { name: folder, exact: true });
  if ((await dir.getAttribute('aria-expanded')) !== 'true') await dir.click();
  await tree.getByRole('button', { name, exact: true }).click();
  const view = panel.locator('.side-file-view:not([hidden])');
  await view.getByText(`${folder}/${name}`, { exact: true }).waitFor();
  return view;
}

/** The editor's text, line by line as it shows them. */
function editorText(view) {
  return view.locator('.cm-content').evaluate((c) => Array.from(c.querySelectorAll('.cm-line'), (l) => l.textContent).join('\n'));
}

async function typeAtEnd(page, view, text) {
  await view.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

export default async function ({ check, startHost, openPage, expectEqual, shot }) {
  await check("the editor's fold markers and search panel speak Japanese", async () => {
    const host = await startHost({ prepare: seedProject, settings: { theme: 'system', sessionDataMode: 'shared', permissionPolicy: 'ask', mode: 'agent', onboardingDone: true, setupSkipped: false, locale: 'ja' } });
    try {
      const { page, assertClean, close } = await openPage(host, { locale: 'ja-JP' });
      await page.waitForFunction(() => document.documentElement.lang === 'ja', null, { timeout: 30_000 });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Side chat' }).click();
      const panel = page.getByTestId('side-workbench');
      await panel.getByTestId('side-toggle').click();
      await panel.getByTestId('side-file-tree').waitFor();
      const view = await openFile(panel, 'src', 'fold.ts');
      await view.locator('.cm-content').getByText('twice').waitFor();
      // the markers of the lines (not the gutter's hidden spacer, which only sets its width)
      const marker = view.locator('.cm-foldGutter .cm-gutterElement:not([style*="hidden"]) span[title]').first();
      await marker.waitFor({ state: 'attached' });
      expectEqual(await marker.getAttribute('title'), '行を折りたたむ', 'the fold marker’s tooltip');
      await marker.click();
      await view.locator('.cm-foldPlaceholder').waitFor();
      expectEqual(await marker.getAttribute('title'), '行を展開する', 'the unfold marker’s tooltip');
      expectEqual(await view.locator('.cm-foldPlaceholder').getAttribute('title'), '展開', 'the folded text’s tooltip');
      await view.getByRole('button', { name: '検索と置換' }).click();
      const search = view.locator('.cm-search');
      await search.waitFor();
      expectEqual(await search.locator('input[name="search"]').getAttribute('placeholder'), '検索', 'the search field');
      const buttons = await search.locator('button').allTextContents();
      expectEqual(buttons.filter((b) => /[a-z]/i.test(b)), [], `the search panel’s buttons in Japanese: ${buttons}`);
      await shot(page, 'side-editor-japanese');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a TypeScript file is edited and saved, a change on disk is caught with a reload, and Markdown is edited as rich text', async () => {
    const host = await startHost({ prepare: seedProject });
    try {
      const { page, assertClean, close } = await openPage(host);
      const panel = await openWorkbench(page);
      const view = await openFile(panel, 'src', 'main.ts');
      const file = join(host.project, 'src', 'main.ts');
      await view.locator('.cm-content').getByText('greeting').first().waitFor();
      // the TypeScript language colours the keyword
      const keywordStyled = await view.locator('.cm-line').first().evaluate((line) => line.querySelectorAll('span').length > 0);
      expectEqual(keywordStyled, true, 'the TypeScript text is highlighted');

      await typeAtEnd(page, view, 'export const count = 1;');
      await panel.getByRole('tab', { name: 'main.ts •' }).waitFor();
      // closing the panel keeps the open tab and its unsaved edit for when it opens again
      await panel.getByTestId('side-toggle').click();
      await panel.getByTestId('side-toggle').click();
      await panel.getByRole('tab', { name: 'main.ts •' }).waitFor();
      await view.getByRole('note').getByText('Your unsaved edits from before are shown again').waitFor();
      expectEqual(await editorText(view), 'export const greeting = "hello";\nexport const count = 1;', 'the editor text after the panel opened again');
      await view.getByRole('button', { name: 'Save', exact: true }).click();
      await view.getByRole('status').getByText('Saved.').waitFor();
      expectEqual(readFileSync(file, 'utf8'), 'export const greeting = "hello";\nexport const count = 1;', 'the file on disk after saving');
      await panel.getByRole('tab', { name: 'main.ts', exact: true }).waitFor();

      // another program changes the file; the next save is refused and the disk keeps its text
      writeFileSync(file, 'export const fromDisk = true;\n');
      const later = new Date(Date.now() + 60_000);
      utimesSync(file, later, later);
      await typeAtEnd(page, view, '\n// mine');
      await page.keyboard.press('Control+s');
      const conflict = view.getByTestId('side-conflict');
      await conflict.getByText('The file changed on disk since you opened it').waitFor();
      expectEqual(readFileSync(file, 'utf8'), 'export const fromDisk = true;\n', 'the file on disk after the refused save');
      await shot(page, 'side-conflict');
      await conflict.getByRole('button', { name: 'Reload from disk' }).click();
      await view.locator('.cm-content').getByText('fromDisk').waitFor();
      expectEqual(await view.getByTestId('side-conflict').count(), 0, 'conflict notices after the reload');
      expectEqual(await editorText(view), 'export const fromDisk = true;\n', 'the editor text after the reload');

      // after the reload a save goes through again
      await typeAtEnd(page, view, '// kept');
      await view.getByRole('button', { name: 'Save', exact: true }).click();
      await view.getByRole('status').getByText('Saved.').waitFor();
      expectEqual(readFileSync(file, 'utf8'), 'export const fromDisk = true;\n// kept', 'the file on disk after the save that followed the reload');

      // Markdown is edited as rich text and saved as Markdown, the rest of the file as it was
      let md = await openFile(panel, 'docs', 'plan.md');
      await md.getByRole('radio', { name: 'Edit' }).click();
      const rich = md.getByTestId('side-rich-editor');
      await rich.getByText('First item.').click();
      await page.keyboard.press('End');
      await page.keyboard.type(' Done.');
      await md.getByRole('button', { name: 'Save', exact: true }).click();
      await md.getByRole('status').getByText('Saved.').waitFor();
      expectEqual(readFileSync(join(host.project, 'docs', 'plan.md'), 'utf8'), '# Plan\n\nFirst item. Done.\n\n- keep this list\n', 'the Markdown file after a rich edit');

      // a file the rich editor cannot give back unchanged is read-only there
      md = await openFile(panel, 'docs', 'guide.md');
      await md.getByRole('radio', { name: 'Edit' }).click();
      await md.getByRole('note').getByText('Edit it in Source to keep them.').waitFor();
      expectEqual(await md.getByTestId('side-rich-editor').getAttribute('contenteditable'), 'false', 'the rich editor on a file with HTML is editable');
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('a PDF page, an xlsx sheet, a Word file, a sound and a Markdown file are previewed', async () => {
    const host = await startHost({ prepare: seedProject });
    try {
      const { page, assertClean, close } = await openPage(host);
      const panel = await openWorkbench(page);

      let view = await openFile(panel, 'docs', 'figures.pdf');
      await view.getByText('Pages: 1').waitFor();
      const canvas = view.getByTestId('side-pdf-page');
      await canvas.waitFor();
      const inked = await canvas.evaluate((c) => {
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let dark = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && data[i] < 128) dark++;
        return dark;
      });
      expectEqual(inked > 50, true, `the PDF page has its text drawn (${inked} dark pixels)`);
      await shot(page, 'side-pdf');

      view = await openFile(panel, 'docs', 'sales.xlsx');
      const sheet = view.getByTestId('side-sheet');
      await sheet.getByRole('cell', { name: 'North' }).waitFor();
      await sheet.getByRole('cell', { name: '1200' }).waitFor();
      await view.getByRole('tab', { name: 'Notes' }).click();
      await sheet.getByRole('cell', { name: '<img src=x onerror=alert(1)>' }).waitFor();
      expectEqual(await sheet.locator('img').count(), 0, 'images made from a cell’s text');

      view = await openFile(panel, 'docs', 'notes.docx');
      await view.getByTestId('side-office-text').getByText('Meeting notes').waitFor();
      await view.getByText('Ship the <script>alert(1)</script> release').waitFor();

      view = await openFile(panel, 'docs', 'tone.wav');
      const audio = view.getByTestId('side-audio');
      await audio.waitFor();
      // the player has read the file's header through the media scheme: half a second of sound
      const duration = await audio.evaluate(
        (el) =>
          new Promise((resolve) => {
            if (el.readyState >= 1) return resolve(el.duration);
            el.addEventListener('loadedmetadata', () => resolve(el.duration), { once: true });
            el.addEventListener('error', () => resolve(-1), { once: true });
          }),
      );
      expectEqual(Math.abs(duration - 0.5) < 0.05, true, `the tone plays for half a second (${duration} s)`);

      view = await openFile(panel, 'docs', 'guide.md');
      const preview = view.getByTestId('side-markdown-preview');
      await preview.getByRole('heading', { name: 'Project guide' }).waitFor();
      await preview.getByRole('listitem').getByText('second step').waitFor();
      expectEqual(await preview.locator('script').count(), 0, 'script elements in the preview');
      expectEqual(await page.evaluate(() => window.__guideScriptRan ?? false), false, 'the Markdown file’s script ran');
      await shot(page, 'side-markdown');

      view = await openFile(panel, 'docs', 'badge.svg');
      await view.getByRole('img', { name: 'badge.svg' }).click();
      const lightbox = page.getByRole('dialog', { name: 'badge.svg' });
      await lightbox.waitFor();
      const drawn = await lightbox.locator('img').evaluate((img) => img.complete && img.naturalWidth);
      expectEqual(drawn, 40, 'the width of the SVG shown full size');
      await page.keyboard.press('Escape');
      await lightbox.waitFor({ state: 'detached' });
      expectEqual(await page.evaluate(() => window.__svgRan ?? false), false, 'the SVG’s script ran');

      // a file over 5 MiB opens read-only with the notice
      view = await openFile(panel, 'docs', 'big.log');
      await view.getByRole('note').getByText('larger than 5 MiB').waitFor();
      await view.getByTestId('side-code-preview').getByText('line of the log').first().waitFor();
      expectEqual(await view.locator('.cm-content').count(), 0, 'editors on the large file');
      expectEqual(await view.getByRole('button', { name: 'Save', exact: true }).count(), 0, 'save buttons on the large file');

      // a file the host reads only in part opens read-only, and says so
      view = await openFile(panel, 'docs', 'mid.log');
      await view.getByRole('note').getByText('Only the first 2 MiB of this file are shown here').waitFor();
      expectEqual(await view.locator('.cm-content').count(), 0, 'editors on the file read in part');

      // a file that is not UTF-8 opens read-only too: saved back, its other bytes would be lost
      view = await openFile(panel, 'docs', 'latin1.txt');
      await view.getByRole('note').getByText('not UTF-8 text').waitFor();
      await view.getByTestId('side-code-preview').getByText('caf\ufffd cr\ufffdme').waitFor();
      expectEqual(await view.locator('.cm-content').count(), 0, 'editors on the Latin-1 file');
      expectEqual(await view.getByRole('button', { name: 'Save', exact: true }).count(), 0, 'save buttons on the Latin-1 file');

      // the plan tab answers for a chat whose agent has written no plan
      await panel.getByRole('tab', { name: 'Plan' }).click();
      await panel.getByTestId('side-plan').getByText('This chat has no agent session with a plan yet.').waitFor();

      // the resources tab lists the agent rules and opens them in the files tab
      await panel.getByRole('tab', { name: 'Resources' }).click();
      await panel.getByTestId('side-resources').getByRole('button', { name: 'AGENTS.md' }).click();
      await panel.locator('.side-file-view:not([hidden])').getByText('AGENTS.md', { exact: true }).waitFor();
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });
}
