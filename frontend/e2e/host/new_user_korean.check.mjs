// A user who reads Korean, in their second hour, against the real host on a desktop window and on
// a phone (390×844), and through the mirror on a phone: automations (one made through the form,
// one due that runs, one that fails in a project not trusted), skills (listed, one added under a
// Korean name first, opened in the editor), MCP servers (one that cannot start, one that works,
// both checked), the agent's memory (searched) and the doctor with its support bundle. No screen
// shows English that Korean says in its own words, none is wider than the window or scrolls
// sideways, no label or button is cut short or broken in two, no word breaks between its
// syllables nor stands a switch apart from its words, the keyboard alone reaches every control of each
// page with its focus shown, and a refusal keeps what was typed.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DESKTOP, PHONE, keyboardFaults, newUserWalk } from './newuser_walk.mjs';
import { readySettings } from './seed.mjs';

const MIRROR_ENV = { VORREL_MIRROR_NO_TUNNEL: '1' };
const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const EVERYTHING = join(repo, 'tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const HANGUL = '\\uac00-\\ud7a3\\u1100-\\u11ff\\u3130-\\u318f';
// names the page says as they are: the scheduler's option, the service manager, the MCP transport
const THEIRS = ['--fire-due-schedule', 'systemd', 'stdio'];
const STANDIN = {
  vorrel: {
    mcpProbeTimeout: 20,
    inspect: {
      vorrelVersion: '9.8.7',
      channel: 'stable',
      projectTrusted: true,
      projectInstructions: [{ path: 'AGENTS.md', scope: 'project' }],
      skills: [{ name: 'cli-skill', description: 'CLI에서 온 스킬', source: 'user', userInvocable: true }],
    },
  },
};

/**
 * A trusted project "demo" with a skill of its own, one not trusted ("locked"), an automation due
 * in each, and the agent's memory with a note in Korean.
 */
const seed = (h) => {
  const row = (id, name, trusted) => {
    const path = join(h.base, 'work', name);
    mkdirSync(path, { recursive: true });
    return { id, name, path, trusted, pathOk: true, pinned: false, system: false, lastOpenedAt: '2026-03-01T10:00:00Z' };
  };
  const demo = row('p-demo', 'demo', true);
  writeFileSync(join(h.dataRoot, 'projects.json'), JSON.stringify([demo, row('p-locked', 'locked', false)], null, 2));
  mkdirSync(join(demo.path, '.vorrel', 'skills', 'proj-skill'), { recursive: true });
  writeFileSync(join(demo.path, '.vorrel', 'skills', 'proj-skill', 'SKILL.md'), '---\nname: proj-skill\ndescription: 프로젝트의 스킬\n---\n');
  const due = new Date(Date.now() - 60_000).toISOString();
  const older = new Date(Date.now() - 3_600_000).toISOString();
  const automation = (id, title, projectId) => ({ id, title, prompt: '오늘의 보고서', projectId, frequency: 'daily', time: '09:00', createdAt: older, updatedAt: older, nextRunAt: due });
  writeFileSync(join(h.dataRoot, 'automations.json'), JSON.stringify([automation('a-broken', '잠긴 보고', 'p-locked'), automation('a-report', '일일 보고', 'p-demo')]));
  const memory = join(h.dataRoot, 'agent-home', 'memory');
  mkdirSync(join(memory, 'w'), { recursive: true });
  writeFileSync(join(memory, 'MEMORY.md'), '전역 메모\n');
  writeFileSync(join(memory, 'w', 'notes.md'), '배포는 금요일에 하지 않는다\n');
};

export default async function (ctx) {
  const { check, startHost, openPage, expectEqual, waitFor } = ctx;
  // "ok" is the CLI's own state of a configuration file in its MCP report
  const walk = newUserWalk(ctx, { language: 'Korean', lang: 'ko', locale: 'ko-KR', script: HANGUL, fixtureNames: ['demo', 'locked', 'ok'], wholeWords: true, wholeLabels: true });
  const { snap } = walk;
  const inKorean = async (page) => {
    await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === 'ko' || null, { what: 'the page in Korean' });
    await page.waitForTimeout(400);
  };
  const go = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

  for (const [label, viewport] of [
    ['desktop', DESKTOP],
    ['phone', PHONE],
  ]) {
    await check(`new user ko (${label}): automations, skills, MCP servers, memory and the doctor`, async () => {
      const host = await startHost({ settings: { ...readySettings, locale: 'ko' }, prepare: seed, standin: STANDIN });
      try {
        const { page, assertClean, close } = await openPage(host, { viewport, locale: 'ko-KR' });
        const problems = [];
        const look = async (where, name) => {
          problems.push(...(await walk.closerLook(page, `${label} ${where}`, THEIRS)));
          if (name) await snap(page, `${label}-${name}`);
        };
        const keys = async (scope, where) => problems.push(...(await keyboardFaults(page, scope, `${label} ${where}`)));
        /** `typed` in the field `field` of `section`, sent by `send`: refused in Korean (`refusal`), and kept. */
        const refusedInKorean = async (section, field, typed, send, refusal, what) => {
          await section.getByTestId(field).fill(typed);
          await section.getByTestId(send).click();
          const refused = section.getByTestId(refusal);
          await refused.waitFor({ timeout: 10_000 });
          const words = await refused.innerText();
          if (!/[\uac00-\ud7a3]/.test(words)) problems.push(`${label}: the refused ${what} said as ${JSON.stringify(words)}`);
          if ((await section.getByTestId(field).inputValue()) !== typed) problems.push(`${label}: the refused ${what} lost`);
        };
        const step = async (name, fn) => {
          try {
            await fn();
          } catch (e) {
            await snap(page, `${label}-failed-${name}`);
            problems.push(`${label} ${name}: ${e.message.split('\n')[0]}`);
          }
        };
        await page.getByTestId('composer-input').waitFor({ timeout: 20_000 });
        await inKorean(page);

        await step('automations', async () => {
          // one made through the form; of two due since a minute ago the one in "demo" runs and
          // the one in the project not trusted fails, said with what to do
          await go(page, '#/automations');
          await page.getByTestId('automations-pane').waitFor();
          await page.getByTestId('automation-row').first().waitFor();
          await page.waitForTimeout(400);
          await look('automations', 'automations');
          await keys('[data-testid="automations-pane"]', 'automations');
          await page.getByTestId('automation-new').click();
          await page.getByTestId('automation-form').waitFor();
          await page.getByTestId('automation-title').fill('주간 요약');
          await page.getByTestId('automation-prompt').fill('이번 주 변경 사항을 요약해 줘');
          await page.getByTestId('automation-project').selectOption('p-demo');
          await page.getByTestId('automation-frequency').selectOption('weekly');
          await page.getByTestId('automation-time').fill('18:30');
          await look('automation form', 'automation-form');
          await keys('[data-testid="automation-form"]', 'automation form');
          await page.getByTestId('automation-save').click();
          const made = page.getByTestId('automation-row').filter({ hasText: '주간 요약' });
          await made.waitFor();
          if (!(await made.getByTestId('automation-row-next').getAttribute('data-next-run-at'))) problems.push(`${label}: the new automation has no next run`);
          const report = page.locator('[data-automation-id="a-report"]');
          const never = await report.getByTestId('automation-row-last').textContent();
          // One due automation fires a tick, the ticks 30 s apart and passed over while a turn runs:
          // the report may be the second of the two, behind a tick the walk's own chat kept busy.
          await waitFor(async () => (await report.getByTestId('automation-row-last').textContent()) !== never, { ms: 150_000, what: 'the due automation run' });
          const broken = page.locator('[data-automation-id="a-broken"]').getByTestId('automation-row-error');
          await broken.waitFor({ timeout: 60_000 });
          const said = await broken.textContent();
          if (/not trusted/.test(said) || !said.includes('locked')) problems.push(`${label}: the failed run said as ${JSON.stringify(said)}`);
          await page.waitForTimeout(300);
          await look('automations ran and failed', 'automations-ran');
        });

        await step('skills', async () => {
          // the skills of the CLI and of the project; one added under a Korean name first
          await go(page, '#/settings/extensions/skills');
          const section = page.getByTestId('settings-page-extensions-skills');
          await section.getByTestId('skills-project').locator('option', { hasText: 'demo' }).waitFor({ state: 'attached' });
          await section.getByTestId('skills-project').selectOption({ label: 'demo' });
          const row = (name) => section.locator(`[data-testid="skill-row"][data-name="${name}"]`);
          await row('proj-skill').waitFor();
          await row('cli-skill').waitFor();
          await page.waitForTimeout(400);
          await look('skills', 'skills');
          await keys('[data-testid="settings-overlay"]', 'skills');
          await section.getByTestId('skills-new-description').fill('금요일마다 주간 보고서를 쓴다');
          await refusedInKorean(section, 'skills-new-name', '주간 보고', 'skills-new-submit', 'skills-new-error', 'skill name');
          await look('skill name refused', 'skill-refused');
          await section.getByTestId('skills-new-name').fill('weekly-report');
          await section.getByTestId('skills-new-scope').selectOption('project');
          await section.getByTestId('skills-new-submit').click();
          const editor = section.getByTestId('skill-editor');
          await editor.waitFor();
          const text = editor.getByTestId('skill-editor-text');
          await waitFor(async () => (await text.inputValue()).includes('금요일마다'), { what: 'the editor on the new skill' });
          await text.fill(`${await text.inputValue()}\n한 줄 더\n`);
          await editor.getByTestId('skill-editor-save').click();
          await editor.getByTestId('skill-editor-saved').waitFor();
          await look('skill editor', 'skill-editor');
          await keys('[data-testid="skill-editor"]', 'skill editor');
          await editor.getByTestId('skill-editor-close').click();
          await row('weekly-report').waitFor();
        });

        await step('mcp', async () => {
          // one server whose program is not there, one that works, both checked
          await go(page, '#/settings/extensions/mcp');
          const section = page.getByTestId('settings-page-extensions-mcp');
          await section.getByTestId('mcp-add-form').waitFor();
          await page.waitForTimeout(400);
          await look('mcp', 'mcp');
          await keys('[data-testid="settings-overlay"]', 'mcp');
          const row = (name) => section.locator(`[data-testid="mcp-row"][data-name="${name}"]`);
          const add = async (name, command, args) => {
            await section.getByTestId('mcp-add-name').fill(name);
            await section.getByTestId('mcp-add-command').fill(command);
            await section.getByTestId('mcp-add-args').fill(args);
            await section.getByTestId('mcp-add-submit').click();
            await row(name).waitFor();
          };
          // a name in Korean first: refused in Korean, with what was typed kept
          await section.getByTestId('mcp-add-command').fill('node');
          await refusedInKorean(section, 'mcp-add-name', '문서 서버', 'mcp-add-submit', 'mcp-error', 'server name');
          await look('mcp name refused', 'mcp-refused');
          await add('absent', join(host.base, 'no-such-server'), '');
          if (existsSync(EVERYTHING)) await add('everything', 'node', `${EVERYTHING}\nstdio`);
          await look('mcp added', 'mcp-added');
          await section.getByTestId('mcp-check-all').click();
          const report = section.getByTestId('mcp-doctor-report');
          await report.waitFor({ timeout: 120_000 });
          const server = (name) => report.locator(`[data-testid="mcp-doctor-server"][data-name="${name}"]`);
          expectEqual(await server('absent').getAttribute('data-healthy'), 'false', 'the missing program is no server');
          if (existsSync(EVERYTHING)) expectEqual(await server('everything').getAttribute('data-healthy'), 'true', 'the real server is healthy');
          await look('mcp checked', 'mcp-checked');
        });

        await step('memory', async () => {
          // the agent's memory, searched in Korean: a note found, then nothing found
          await go(page, '#/settings/general/agent');
          const section = page.getByTestId('memory-files-section');
          await section.getByTestId('memory-files-list').waitFor();
          await section.scrollIntoViewIfNeeded();
          await look('memory', 'memory');
          // what each file is, in Korean, beside its size
          const kinds = await section.locator('[data-testid="memory-file"] > span.muted').allInnerTexts();
          if (kinds.length !== 2) problems.push(`${label}: ${kinds.length} memory files shown with their kind`);
          for (const kind of kinds) {
            if (!/[\uac00-\ud7a3]/.test(kind)) problems.push(`${label}: a memory file's kind said as ${JSON.stringify(kind)}`);
          }
          await section.getByTestId('memory-search-input').fill('금요일');
          await section.getByTestId('memory-search-run').click();
          await section.getByTestId('memory-search-hit').first().waitFor();
          await look('memory found', 'memory-found');
          await section.getByTestId('memory-search-input').fill('존재하지않는말');
          await section.getByTestId('memory-search-run').click();
          await waitFor(async () => (await section.getByTestId('memory-search-hit').count()) === 0 || null, { what: 'nothing found' });
          await page.waitForTimeout(300);
          await look('memory nothing found', 'memory-nothing');
          await keys('[data-testid="memory-files-section"]', 'memory');
          await page.keyboard.press('Escape');
          await page.getByTestId('settings-overlay').waitFor({ state: 'detached', timeout: 5_000 });
        });

        await step('doctor', async () => {
          await go(page, '#/doctor');
          await page.getByTestId('doctor-summary').waitFor({ timeout: 20_000 });
          await page.waitForTimeout(600);
          await look('doctor', 'doctor');
          await keys('[data-testid="doctor-view"]', 'doctor');
          await page.getByTestId('doctor-bundle').click();
          await page.getByTestId('doctor-bundle-outcome').waitFor({ timeout: 30_000 });
          await page.waitForTimeout(300);
          await look('doctor bundle', 'doctor-bundle');
        });

        expectEqual(problems, [], `what the Korean reader met (${label})`);
        await assertClean();
        await close();
      } finally {
        await host.stop();
      }
    });
  }

  await check('new user ko: on a phone through the mirror the automations, skills, MCP servers, memory and the doctor read whole', async () => {
    const host = await startHost({ settings: { ...readySettings, locale: 'ko' }, prepare: seed, standin: STANDIN, env: MIRROR_ENV });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host, { viewport: DESKTOP, locale: 'ko-KR' });
      const started = await invoke('mirror_start');
      phoneContext = await ctx.browser.newContext({ viewport: PHONE, locale: 'ko-KR', isMobile: true, hasTouch: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('composer-input').waitFor({ timeout: 20_000 });
      await inKorean(phone);
      const problems = [];
      for (const [hash, ready, name] of [
        ['#/automations', 'automations-pane', 'automations'],
        ['#/settings/extensions/skills', 'settings-overlay', 'skills'],
        ['#/settings/extensions/mcp', 'settings-overlay', 'mcp'],
        ['#/settings/general/agent', 'settings-overlay', 'memory'],
        ['#/doctor', 'doctor-view', 'doctor'],
      ]) {
        await go(phone, hash);
        await phone.getByTestId(ready).first().waitFor({ timeout: 20_000 });
        await phone.waitForTimeout(1000);
        problems.push(...(await walk.closerLook(phone, `mirror ${name}`, THEIRS)));
        await snap(phone, `mirror-${name}`);
        // a command the phone may not call is said in words, never as the host's raw code
        const body = await phone.locator('body').innerText();
        for (const code of ['UNSUPPORTED', 'FORBIDDEN', 'NOT_ALLOWED']) if (body.includes(code)) problems.push(`mirror ${name}: a raw ${code} shown`);
      }
      expectEqual(problems, [], 'what the Korean reader met on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
