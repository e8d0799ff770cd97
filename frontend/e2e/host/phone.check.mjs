// The workbench on a phone, as a new user meets it: on the mirror link it offers only what the
// mirror serves (no terminal, no side browser, no paperclip; the doctor says where its checks run
// and still hands out the support bundle; Settings offers the composer's preferences and says that
// the rest is changed on the computer), and Settings is one column there and on the main page at
// phone width, the list of sections behind the page's back button.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, seeding } from './seed.mjs';

const PHONE = { width: 420, height: 800 };

const seed = (host) => {
  seeding([chat('s-phone', 'Phone chat', { agentSessionId: 'agent-phone-1' }), chat('s-sandbox', 'Sandbox chat', { projectId: 'p-sandbox' })])(host);
  // a project not trusted yet: the computer offers to trust it, a phone does not
  const sandbox = join(host.base, 'sandbox');
  mkdirSync(sandbox, { recursive: true });
  const projects = JSON.parse(readFileSync(join(host.dataRoot, 'projects.json'), 'utf8'));
  projects.push({ ...projects[0], id: 'p-sandbox', name: 'sandbox', path: sandbox, trusted: false });
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify(projects, null, 2));
  const messages = [
    { id: 'u1', role: 'user', content: 'hello from the desk', thought: null, createdAt: NOW, isError: false },
    { id: 'a1', role: 'assistant', content: 'Hello.', thought: null, createdAt: NOW, isError: false },
  ];
  mkdirSync(join(host.dataRoot, 'sessions', 's-phone'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-phone', 'messages.json'), JSON.stringify(messages));
};

/** The box of the element a test id names, or null when it is not shown. */
const box = (page, testId) => page.getByTestId(testId).first().boundingBox();

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  // Settings at phone width: one column, the page first, the sections behind "All settings".
  async function oneColumnSettings(page, where, { section, id }) {
    await page.evaluate(() => {
      window.location.hash = '#/settings/general/composer';
    });
    await page.getByTestId('settings-overlay').waitFor();
    const overlay = await box(page, 'settings-overlay');
    const nav = page.locator('.settings-nav');
    const content = page.locator('.settings-content');
    expectEqual(await nav.isVisible(), false, `${where}: the section list is behind the back button`);
    const page1 = await content.boundingBox();
    if (page1.width < PHONE.width - 10) throw new Error(`${where}: the page is ${page1.width} px wide of ${overlay.width}`);
    await shot(page, `phone-settings-page-${where}`);
    await page.getByTestId('settings-back').click();
    expectEqual([await nav.isVisible(), await content.isVisible()], [true, false], `${where}: the list in place of the page`);
    await shot(page, `phone-settings-list-${where}`);
    await nav.getByRole('button', { name: section, exact: true }).click();
    await waitFor(async () => (await page.getByTestId('settings-overlay').getAttribute('data-section')) === id || null, {
      what: `${where}: the chosen section`,
    });
    expectEqual([await nav.isVisible(), await content.isVisible()], [false, true], `${where}: the chosen page in place of the list`);
  }

  await check('phone: the mirror offers only what it serves, and Settings is one column there', async () => {
    const host = await startHost({ prepare: seed, env: { VORREL_MIRROR_NO_TUNNEL: '1' } });
    let phoneContext = null;
    try {
      const { page, invoke, close } = await openPage(host);
      await page.getByTestId('sidebar').getByRole('button', { name: 'Phone chat' }).click();
      await page.getByTestId('composer-input').waitFor();
      // the application itself still offers all of it
      for (const id of ['attach-button', 'terminal-new', 'side-browser-toggle']) {
        expectEqual(await page.getByTestId(id).count(), 1, `the application offers ${id}`);
      }
      const sandbox = (where) => where.locator('.project-group[data-project-id="p-sandbox"]');
      await sandbox(page).waitFor();
      expectEqual(await sandbox(page).getByTestId('project-trust').count(), 1, 'the application offers to trust the project');
      const started = await invoke('mirror_start');
      const link = `http://127.0.0.1:${started.localPort}/t/${started.token}/`;

      phoneContext = await browser.newContext({ viewport: PHONE });
      const phone = await phoneContext.newPage();
      const problems = [];
      phone.on('pageerror', (error) => problems.push(error.message));
      // a call the mirror does not serve, made anyway, is logged on every load
      phone.on('console', (msg) => {
        if (/UNSUPPORTED/.test(msg.text())) problems.push(`console: ${msg.text()}`);
      });
      await phone.goto(link);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-phone"] .session-item').click();
      await phone.getByText('hello from the desk').first().waitFor({ timeout: 20_000 });
      // the phone lists the project not trusted yet, and trusts nothing
      await phone.getByTestId('drawer-toggle').click();
      await sandbox(phone).waitFor();
      expectEqual(await sandbox(phone).getByTestId('project-trust').count(), 0, 'the phone offers no trust of a project');
      expectEqual(await sandbox(phone).getByText('Trust', { exact: true }).count(), 0, 'no Trust on the phone');
      await shot(phone, 'phone-untrusted-project');
      await phone.keyboard.press('Escape');
      await waitFor(async () => (await phone.getByTestId('drawer-toggle').getAttribute('aria-expanded')) !== 'true' || null, { what: 'the drawer closed' });
      for (const id of ['attach-button', 'bottom-terminal', 'terminal-new', 'side-browser', 'side-browser-toggle']) {
        expectEqual(await phone.getByTestId(id).count(), 0, `the phone does not offer ${id}`);
      }
      await shot(phone, 'phone-chat');

      // The doctor: where its checks run, and the bundle the phone can have.
      await phone.evaluate(() => {
        window.location.hash = '#/doctor';
      });
      await phone.getByTestId('doctor-mirror-note').getByText('The checks run on the computer itself').waitFor();
      await phone.getByTestId('doctor-bundle').waitFor();
      await shot(phone, 'phone-doctor');

      await oneColumnSettings(phone, 'mirror', { section: 'General', id: 'general' });
      // Settings on the phone offer only what the phone can change, and say where the rest is.
      expectEqual(await phone.locator('.settings-nav .nav-item').allInnerTexts(), ['General'], 'the sections the phone offers');
      await phone.evaluate(() => {
        window.location.hash = '#/settings/remote_im/im';
      });
      await phone.getByTestId('settings-mirror-note').getByText('Every other setting is changed on the computer itself.').waitFor();
      expectEqual(await phone.locator('.settings-page').innerText(), '', 'no page of the computer’s settings');
      await shot(phone, 'phone-settings-elsewhere');
      const body = await phone.locator('body').innerText();
      if (/UNSUPPORTED/.test(body)) throw new Error(`the phone shows an unsupported call:\n${body.slice(0, 600)}`);
      expectEqual(problems, [], 'no page errors on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });

  await check('phone: Settings is one column on the main page at 420 px and two at 1200 px', async () => {
    const host = await startHost({ prepare: seed });
    try {
      const narrow = await openPage(host, { viewport: PHONE });
      await narrow.page.getByTestId('composer-input').waitFor();
      await oneColumnSettings(narrow.page, 'main', { section: 'Remote', id: 'remote_im' });
      await narrow.close();

      const wide = await openPage(host);
      await wide.page.getByTestId('composer-input').waitFor();
      await wide.page.evaluate(() => {
        window.location.hash = '#/settings/general/composer';
      });
      await wide.page.getByTestId('settings-overlay').waitFor();
      const nav = await wide.page.locator('.settings-nav').boundingBox();
      const content = await wide.page.locator('.settings-content').boundingBox();
      expectEqual([nav.y === content.y, nav.x + nav.width <= content.x], [true, true], 'the list beside the page');
      expectEqual(await wide.page.getByTestId('settings-back').isVisible(), false, 'no back button beside the list');
      await wide.close();
    } finally {
      await host.stop();
    }
  });
}
