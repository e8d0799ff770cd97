// The Skills tab and the "What the agent sees" panel against the real host and the agent CLI
// stand-in, tried as a new user would: the CLI's and the project's skills listed, a switch that
// survives a reload, a new skill edited after the file changed on disk, the external switch, and
// the project's inspection with the stand-in's failure.
import { mkdirSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const inspectOk = {
  vorrelVersion: '9.8.7',
  channel: 'stable',
  projectTrusted: true,
  projectInstructions: [{ path: 'AGENTS.md', scope: 'project' }],
  skills: [
    { name: 'cli-skill', description: 'From the CLI', source: 'user', userInvocable: true },
    { name: 'claude-helper', source: 'user', path: '/elsewhere/.claude/skills/claude-helper' },
  ],
};

export default async function ({ check, startHost, openPage, expectEqual, shot, waitFor }) {
  await check(
    'skills: the tab lists and switches skills, edits a new one through a conflict, hides external ones; the project panel shows what the agent sees',
    async () => {
      let folder = '';
      const host = await startHost({
        standin: { vorrel: { inspect: inspectOk } },
        prepare: (h) => {
          folder = join(h.base, 'shop');
          mkdirSync(join(folder, '.vorrel', 'skills', 'proj-skill'), { recursive: true });
          writeFileSync(join(folder, '.vorrel', 'skills', 'proj-skill', 'SKILL.md'), '---\nname: proj-skill\ndescription: Of the project\n---\n');
        },
      });
      try {
        let { page, invoke, assertClean, close } = await openPage(host);
        await invoke('project_add', { path: folder, trust: true });
        const open = async () => {
          await page.evaluate(() => (window.location.hash = '#/settings/extensions/skills'));
          const section = page.getByTestId('settings-page-extensions-skills');
          await section.getByTestId('skills-project').locator('option', { hasText: basename(folder) }).waitFor({ state: 'attached' });
          await section.getByTestId('skills-project').selectOption({ label: basename(folder) });
          return section;
        };
        let section = await open();
        const row = (name) => section.locator(`[data-testid="skill-row"][data-name="${name}"]`);
        await row('cli-skill').waitFor();
        await row('proj-skill').waitFor();
        await row('claude-helper').waitFor();
        expectEqual(await row('proj-skill').getAttribute('data-source'), 'project', 'the project skill comes from the folder');

        await row('cli-skill').getByTestId('skill-switch').click();
        await waitFor(async () => !(await row('cli-skill').getByTestId('skill-switch').isChecked()), { what: 'the switch to show off' });
        await close();
        ({ page, invoke, assertClean, close } = await openPage(host));
        section = await open();
        await row('cli-skill').waitFor();
        expectEqual(await row('cli-skill').getByTestId('skill-switch').isChecked(), false, 'the switch survived a reload');
        await section.getByTestId('skills-enable-all').waitFor();

        await section.getByTestId('skills-new-name').fill('My Cool Skill');
        await section.getByTestId('skills-new-description').fill('Does cool things');
        await section.getByTestId('skills-new-scope').selectOption('project');
        await section.getByTestId('skills-new-submit').click();
        const editor = section.getByTestId('skill-editor');
        await editor.waitFor();
        const text = editor.getByTestId('skill-editor-text');
        await waitFor(async () => (await text.inputValue()).includes('# My Cool Skill'), { what: 'the editor on the template' });
        const path = await editor.getAttribute('data-path');
        expectEqual(path, join(folder, '.vorrel', 'skills', 'my-cool-skill', 'SKILL.md'), "created in the project's skill folder");

        writeFileSync(path, 'changed elsewhere\n');
        const later = new Date(statSync(path).mtimeMs + 5000);
        utimesSync(path, later, later);
        await text.fill('my edit\n');
        await editor.getByTestId('skill-editor-save').click();
        await editor.getByTestId('skill-editor-error').waitFor();
        expectEqual((await editor.getByTestId('skill-editor-error').innerText()).startsWith('CONFLICT: file changed on disk (mtime '), true, 'the conflict is shown');
        await editor.getByTestId('skill-editor-reload').click();
        await waitFor(async () => (await text.inputValue()) === 'changed elsewhere\n', { what: 'the file as it is on disk' });
        await text.fill('changed elsewhere\nand mine\n');
        await editor.getByTestId('skill-editor-save').click();
        await editor.getByTestId('skill-editor-saved').waitFor();
        await shot(page, 'skills-editor');
        await editor.getByTestId('skill-editor-close').click();

        await section.getByTestId('skills-external').click();
        await section.getByTestId('skills-hidden').waitFor();
        expectEqual((await section.getByTestId('skills-hidden').innerText()).trim(), '(1 hidden)', 'one hidden skill counted');
        await waitFor(async () => (await row('claude-helper').count()) === 0, { what: 'the Claude skill to be hidden' });
        await row('my-cool-skill').waitFor();
        await shot(page, 'skills-tab');

        await page.keyboard.press('Escape');
        await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
        const sidebar = page.getByTestId('sidebar');
        await sidebar.getByLabel(`Project menu of ${basename(folder)}`).click();
        await sidebar.getByTestId('project-inspect').click();
        const panel = page.getByTestId('inspection-panel');
        await panel.getByTestId('inspection-summary').waitFor();
        expectEqual((await panel.getByTestId('inspection-head').innerText()).includes('9.8.7'), true, 'the CLI version is shown');
        expectEqual((await panel.getByTestId('inspection-rules').innerText()).includes('AGENTS.md'), true, 'the rules file is listed');
        expectEqual((await panel.getByTestId('inspection-skills').innerText()).includes('cli-skill'), true, 'the skills are listed');
        await shot(page, 'skills-inspection');

        writeFileSync(
          join(host.base, 'standin-config.json'),
          JSON.stringify({ vorrel: { commands: [{ words: ['inspect'], exit: 1, stderr: 'inspect exploded: no project access' }] } }),
        );
        await panel.getByTestId('inspection-reload').click();
        await panel.getByTestId('inspection-error').waitFor();
        expectEqual(await panel.getByTestId('inspection-error').innerText(), 'inspect exploded: no project access', "the stand-in's failure text is shown");
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    },
  );
}
