// The tray, the desktop pet and desktop notifications against the real host, as a new user meets
// them: the pet turned on in Settings › Pet appears in its own window with the chosen colour and
// the running turn's bubble, it is dragged, its menu reaches the main window; the tray counts the
// running turn and opens a chat; a notification reaches the desktop's service (a fake on a
// private session bus) and its click opens the chat. The host's control socket reads what only
// the desktop would show: the window list, the tray's tooltip and menu.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { sessionBusConfig } from './peers.mjs';
import { hostSocket, socketFolder } from './harness.mjs';

const repo = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
const NOW = '2026-03-01T10:00:00Z';

const chat = (id, title, minutesAgo) => ({
  id,
  projectId: 'p-demo',
  title,
  agentSessionId: null,
  createdAt: NOW,
  updatedAt: new Date(Date.parse(NOW) - minutesAgo * 60_000).toISOString(),
  modelId: null,
  archived: false,
  pinned: false,
  scheduled: false,
  worktreeBranch: null,
});

const seed = (host) => {
  const projectDir = join(host.base, 'demo');
  mkdirSync(projectDir, { recursive: true });
  const project = { id: 'p-demo', name: 'demo', path: projectDir, trusted: true, lastOpenedAt: NOW, pathOk: true, pinned: false, system: false };
  writeFileSync(join(host.dataRoot, 'projects.json'), JSON.stringify([project], null, 2));
  writeFileSync(join(host.dataRoot, 'sessions_index.json'), JSON.stringify([chat('s-pet', 'Pet chat', 1), chat('s-other', 'Other chat', 2)], null, 2));
};

// A long turn: it runs while the check looks at the pet and the tray.
const scenario = {
  handlers: [
    {
      method: 'session/prompt',
      params: { prompt: [{ text: { $contains: 'slow' } }] },
      steps: [{ chunk: 'Working on it.', messageId: 'm-slow' }, { sleep: 60 }],
      result: { stopReason: 'end_turn' },
    },
  ],
};

/** The fake desktop services on a private session bus; `send('click 1')` acts as the user. */
async function startFakeBus(dir) {
  const record = join(dir, 'bus.jsonl');
  // not the desktop's own session configuration: its socket would be left in /tmp
  const config = join(dir, 'fake-bus.conf');
  writeFileSync(config, sessionBusConfig(socketFolder('bus-')));
  const child = spawn('dbus-run-session', [`--config-file=${config}`, '--', '/usr/bin/python3', join(repo, 'tests/fakes/fake_desktop_bus.py'), '--record', record, '--caps', 'actions,body,body-markup'], {
    stdio: ['pipe', 'pipe', 'ignore'],
    detached: true,
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((r) => waiting.push(r));
  const ready = await next();
  return {
    address: ready.address,
    async send(command) {
      const done = next();
      child.stdin.write(`${command}\n`);
      await done;
    },
    shown: () =>
      existsSync(record)
        ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.kind === 'notify')
        : [],
    stop() {
      child.stdin.end();
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
  };
}

/** The host's control socket: one JSON line per request and per answer. */
async function control(path, waitFor) {
  await waitFor(() => existsSync(path), { what: 'the control socket' });
  const socket = createConnection(path);
  await new Promise((r, j) => socket.once('connect', r).once('error', j));
  const pending = new Map();
  let id = 0;
  createInterface({ input: socket }).on('line', (line) => {
    const m = JSON.parse(line);
    if (m.id !== undefined && pending.has(m.id)) {
      pending.get(m.id)(m);
      pending.delete(m.id);
    }
  });
  const call = (req) =>
    new Promise((r) => {
      id += 1;
      pending.set(id, r);
      socket.write(`${JSON.stringify({ ...req, id })}\n`);
    });
  return {
    call,
    async window(label) {
      const answer = await call({ query: 'windows' });
      return answer.result.find((w) => w.label === label) ?? null;
    },
    async tray() {
      return (await call({ query: 'tray' })).result;
    },
    close: () => socket.end(),
  };
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor }) {
  await check('tray and pet: the pet, its menu, the tray count and a notification click', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vorrel-tray-pet-'));
    const bus = await startFakeBus(dir);
    const socketPath = hostSocket('vorrel-tray-pet');
    const host = await startHost({ prepare: seed, scenario, env: { VORREL_CONTROL_SOCKET: socketPath, DBUS_SESSION_BUS_ADDRESS: bus.address } });
    let c = null;
    try {
      c = await control(socketPath, waitFor);
      const { page, context, invoke, assertClean, close } = await openPage(host);
      const visible = async (label) => (await c.window(label))?.visible === true;

      // Settings › Pet › look: turning the pet on shows it.
      await page.evaluate(() => (location.hash = '#/settings/pet/look'));
      await page.getByTestId('pet-enabled').check();
      await waitFor(() => visible('pet'), { what: 'the pet window shown' });
      const petWindow = await c.window('pet');
      expectEqual([petWindow.alwaysOnTop, petWindow.focusable, petWindow.transparent], [true, false, true], 'the overlay traits');
      await page.getByTestId('pet-color').selectOption('violet');

      // Its page, by its own address, draws the chosen colour.
      const pet = await context.newPage();
      await pet.goto(petWindow.url);
      const mark = pet.getByTestId('pet-mark');
      await waitFor(async () => (await mark.getAttribute('data-color')) === 'violet', { what: 'the violet pet' });
      expectEqual(await mark.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(110, 86, 207)', 'the drawn colour');

      // A running turn: the tray counts it, the pet shows its bubble, whose click opens the chat.
      await page.evaluate(() => (location.hash = '#/'));
      await page.getByTestId('sidebar').getByRole('button', { name: 'Pet chat' }).click();
      await page.getByTestId('composer-input').fill('take it slow');
      await page.keyboard.press('Enter');
      await waitFor(async () => (await c.tray()).tooltip === 'Vorrel · 1', { ms: 30_000, what: 'the tray tooltip "Vorrel · 1"' });
      expectEqual((await c.tray()).title, '1', 'the tray title');
      await page.evaluate(() => (location.hash = '#/settings/pet/look'));
      const bubble = pet.getByTestId('pet-bubble');
      await bubble.waitFor({ timeout: 30_000 });
      expectEqual(await bubble.getAttribute('data-session-id'), 's-pet', 'the bubble is the running chat');
      await bubble.click();
      await page.getByTestId('chat-header').getByText('Pet chat').waitFor({ timeout: 10_000 });

      // A drag moves the window.
      const before = await c.window('pet');
      const box = await mark.boundingBox();
      await pet.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await pet.mouse.down();
      await pet.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2 + 20, { steps: 5 });
      await pet.mouse.up();
      await waitFor(async () => {
        const w = await c.window('pet');
        return w.x === before.x + 30 && w.y === before.y + 20;
      }, { what: 'the pet moved by the drag' });

      // Its menu: settings, hide and show the main window, hide the pet.
      const menu = async (item) => {
        await mark.click({ button: 'right' });
        await pet.getByTestId(item).click();
      };
      await menu('pet-menu-settings');
      await waitFor(async () => (await page.evaluate(() => location.hash)).startsWith('#/settings/pet'), { what: 'the pet settings' });
      await menu('pet-menu-hide-main');
      await waitFor(async () => !(await visible('main')), { what: 'the main window hidden' });
      await menu('pet-menu-show-main');
      await waitFor(() => visible('main'), { what: 'the main window shown' });
      await menu('pet-menu-hide');
      await waitFor(async () => !(await visible('pet')), { what: 'the pet hidden' });

      // `pet-show` brings it back; so does /pet after hiding it.
      await page.evaluate(() => (location.hash = '#/settings/pet/look'));
      await page.getByTestId('pet-show').click();
      await waitFor(() => visible('pet'), { what: 'the pet shown again' });
      await page.getByTestId('pet-hide').click();
      await waitFor(async () => !(await visible('pet')), { what: 'the pet hidden again' });
      await page.evaluate(() => (location.hash = '#/'));
      await page.getByTestId('sidebar').getByRole('button', { name: 'Pet chat' }).click();
      await page.getByTestId('composer-input').fill('/pet');
      await page.keyboard.press('Enter');
      await waitFor(() => visible('pet'), { what: '/pet shows the pet' });

      // A tray session click opens that chat.
      const menuItems = (await c.tray()).menu.map((i) => i.label);
      expectEqual(menuItems.slice(0, 3), ['Recent', 'Pet chat  ·  demo', 'Other chat  ·  demo'], 'the tray menu');
      await c.call({ inject: 'tray_menu', item: 'session:s-other' });
      await page.getByTestId('chat-header').getByText('Other chat').waitFor({ timeout: 10_000 });

      // A notification reaches the desktop's service; its click brings that chat back.
      expectEqual(await invoke('desktop_notify_show', { title: 'Pet chat', body: 'The turn <ended>', sessionId: 's-pet' }), 'freedesktop', 'the path');
      const shown = bus.shown();
      expectEqual([shown.length, shown[0]?.body], [1, 'The turn &lt;ended&gt;'], 'what the service got');
      await bus.send(`click ${shown[0].id}`);
      await page.getByTestId('chat-header').getByText('Pet chat').waitFor({ timeout: 10_000 });

      await pet.close();
      await assertClean();
      await close();
    } finally {
      c?.close();
      await host.stop();
      bus.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
