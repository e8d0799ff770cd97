// Every control a phone shows works there: on the mirror link at 390x844, in French, with write
// access, the check walks the page as a curious new user does (each visible button, tab, menu item,
// switch, choice and text field of the chat, the drawer, its menus, the doctor and Settings, and of
// what each of them opens) and fails on any whose call the mirror does not serve, or that shows the
// words for it or a Settings page of the computer's, and on anything the page asks for by itself
// as a view loads that the mirror does not serve. Settings open on a page the phone can use, also
// after a visit to one it cannot.
//
// VORREL_E2E_WALK_TRACE=1 prints each control the walk uses and what it opens, with a picture of each.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

const PHONE = { width: 390, height: 844 };
const UNSUPPORTED_WORDS = 'Cela ne peut se faire que dans l’application de bureau, pas depuis cette page.';
// how far from a view the walk follows what its controls open
const DEPTH = 3;
const MAX_ACTIONS = 400;
const FIELDS = 'input:not([type]), input[type="text"], input[type="search"], input[type="url"], textarea';
const TRACE = process.env.VORREL_E2E_WALK_TRACE === '1';

const seed = (host) => {
  seeding([chat('s-walk', 'Discussion du téléphone', { agentSessionId: 'agent-walk-1' }), chat('s-other', 'Autre discussion')])(host);
  const messages = [
    { id: 'u1', role: 'user', content: 'bonjour depuis le bureau', thought: null, createdAt: NOW, isError: false },
    { id: 'a1', role: 'assistant', content: 'Bonjour. Voici `du code` et un [lien](https://example.invalid/).', thought: null, createdAt: NOW, isError: false },
  ];
  mkdirSync(join(host.dataRoot, 'sessions', 's-walk'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-walk', 'messages.json'), JSON.stringify(messages));
};

/**
 * The controls a user can reach now, each marked with `data-walk` for the click: inside the
 * topmost modal dialog when one is open, on screen sideways (the closed drawer lies left of it),
 * shown and enabled. Each has a signature that finds it again after a reload.
 */
function listControls(page) {
  return page.evaluate((FIELDS) => {
    const CONTROLS = 'button, [role="tab"], [role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"], [role="switch"], input[type="checkbox"], input[type="radio"], summary';
    const CHOICES = 'select';
    const modals = [...document.querySelectorAll('[aria-modal="true"]')].filter((d) => d.getClientRects().length > 0);
    const scope = modals.at(-1) ?? document.body;
    const counts = new Map();
    const out = [];
    for (const el of document.querySelectorAll('[data-walk]')) el.removeAttribute('data-walk');
    for (const el of scope.querySelectorAll(`${CONTROLS}, ${FIELDS}, ${CHOICES}`)) {
      if (el.matches(':disabled') || el.closest('[inert], [aria-hidden="true"]')) continue;
      if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || r.right <= 0 || r.left >= window.innerWidth) continue;
      // on screen, something else over it (the open drawer over its own button) takes the tap
      const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
      if (y >= 0 && y < window.innerHeight && x >= 0 && x < window.innerWidth) {
        const hit = document.elementFromPoint(x, y);
        if (hit && hit !== el && !el.contains(hit) && !(el.labels && [...el.labels].some((l) => l.contains(hit)))) continue;
      }
      const kind = el.matches(FIELDS) ? 'field' : el.matches(CHOICES) ? 'choice' : 'control';
      const name = (el.getAttribute('aria-label') || el.getAttribute('title') || el.innerText || el.getAttribute('placeholder') || '').trim().replace(/\s+/g, ' ').slice(0, 60);
      const where = [
        el.parentElement?.closest('[data-testid]')?.getAttribute('data-testid') ?? '',
        el.closest('[data-session-id]')?.getAttribute('data-session-id') ?? '',
        el.closest('[data-project-id]')?.getAttribute('data-project-id') ?? '',
      ].join(':');
      const base = [el.tagName.toLowerCase(), el.getAttribute('role') ?? '', el.getAttribute('data-testid') ?? '', where, name].join('|');
      const n = (counts.get(base) ?? 0) + 1;
      counts.set(base, n);
      const sig = `${base}#${n}`;
      el.setAttribute('data-walk', String(out.length));
      out.push({ sig, kind, index: out.length });
    }
    return { hash: window.location.hash, controls: out };
  }, FIELDS);
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('phone controls: every control the phone shows is served by the mirror (390x844, French)', async () => {
    const host = await startHost({
      prepare: seed,
      settings: { ...readySettings, locale: 'fr' },
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { invoke, close } = await openPage(host);
      const started = await invoke('mirror_start');
      await invoke('mirror_set_read_only', { readOnly: false });
      const link = `http://127.0.0.1:${started.localPort}/t/${started.token}/`;

      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'fr-FR', hasTouch: true, isMobile: true });
      const phone = await phoneContext.newPage();
      phone.on('dialog', (dialog) => void dialog.dismiss());
      // a tab a control opens (a chat in a tab of its own) is closed: the walk stays on its page
      phoneContext.on('page', (tab) => {
        if (tab === phone) return;
        void tab.close().then(() => phone.bringToFront());
      });
      // What the phone was refused, and what it was doing then: `loading` while a view's page loads
      // or its fragment is set (what the page asks for on its own), `using` from the first control.
      let doing = 'loading';
      let phase = 'loading';
      let outstanding = 0;
      const refused = [];
      const methods = new Map();
      phone.on('websocket', (ws) => {
        ws.on('framesent', ({ payload }) => {
          const frame = JSON.parse(String(payload));
          if (frame.type !== 'req') return;
          methods.set(frame.id, frame.method);
          outstanding += 1;
        });
        ws.on('framereceived', ({ payload }) => {
          const frame = JSON.parse(String(payload));
          if (frame.type !== 'res' || !methods.has(frame.id)) return;
          outstanding -= 1;
          if (frame.code === 'UNSUPPORTED') refused.push({ phase, doing, command: methods.get(frame.id), what: 'the mirror answered UNSUPPORTED' });
        });
        ws.on('close', () => (outstanding = 0));
      });
      // the page's own fetches (a part of the page loaded when first shown) count as calls too
      let fetching = 0;
      phone.on('request', () => (fetching += 1));
      for (const done of ['requestfinished', 'requestfailed']) phone.on(done, () => (fetching = Math.max(0, fetching - 1)));
      phone.on('console', (msg) => {
        const local = /mirror: (\w+) is not served to a mirror client/.exec(msg.text());
        if (local) refused.push({ phase, doing, command: local[1], what: 'the page called what the mirror does not serve' });
      });
      phone.on('pageerror', (error) => refused.push({ phase: 'using', doing, what: `page error ${error.message}` }));

      // the calls a control made are answered, or none came within a short while
      const settle = async () => {
        await phone.waitForTimeout(150);
        await waitFor(() => (outstanding <= 0 && fetching <= 0) || null, { ms: 5000, what: `the answers to ${doing}` }).catch(() => undefined);
        // what the page places after a frame (a popover next to its control) stands
        await phone.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await phone.waitForTimeout(100);
      };
      // the controls once the page stops changing (a part of it may come a moment after the tap)
      const steadyControls = async () => {
        let last = await listControls(phone);
        for (let i = 0; i < 8; i++) {
          await phone.waitForTimeout(250);
          const now = await listControls(phone);
          if (now.hash === last.hash && now.controls.map((c) => c.sig).join('\n') === last.controls.map((c) => c.sig).join('\n')) return now;
          last = now;
        }
        return last;
      };
      // how many times the page says now that something cannot be done here (a Settings page of
      // the computer's, reached from a control, says so too)
      const shownRefusals = async () => {
        const text = await phone.locator('body').innerText();
        const elsewhere = await phone.getByTestId('settings-mirror-elsewhere').count();
        return text.split(UNSUPPORTED_WORDS).length - 1 + (text.match(/UNSUPPORTED/g) ?? []).length + elsewhere;
      };
      const act = async (control) => {
        const target = phone.locator(`[data-walk="${control.index}"]`);
        if (control.kind === 'field') {
          await target.fill(host.base, { timeout: 3000 });
          await target.press('Enter', { timeout: 3000 });
        } else if (control.kind === 'choice') {
          // another of its options than the one chosen
          const values = await target.evaluate((el) => [...el.options].filter((o) => !o.disabled && !o.selected).map((o) => o.value));
          if (values.length > 0) await target.selectOption(values.at(-1), { timeout: 3000 });
        } else {
          // a user fills the empty fields of a form or dialog before pressing its button
          const around = target.locator('xpath=ancestor::*[self::form or @role="dialog"][1]');
          if ((await around.count()) > 0) {
            for (const field of await around.locator(FIELDS).all()) {
              if ((await field.isVisible()) && (await field.isEditable()) && (await field.inputValue()) === '') await field.fill(host.base, { timeout: 1500 });
            }
          }
          await target.click({ timeout: 1500 });
        }
      };
      // A view is a fragment and the controls that open it there.
      const replay = async (view) => {
        phase = 'using';
        for (const sig of view.path) {
          const shown = await listControls(phone);
          const control = shown.controls.find((c) => c.sig === sig);
          // what an earlier control changed (a chat made, a name given) moved it
          if (!control) {
            if (TRACE) {
              console.log(`  no ${sig} in ${shown.hash}:\n    ${shown.controls.map((c) => c.sig).join('\n    ')}`);
              await shot(phone, `walk-lost-${loads}`);
            }
            return null;
          }
          await act(control);
          await settle();
        }
        return listControls(phone);
      };
      let loads = 0;
      // Back at a view: nothing open over the page, its fragment, then the controls that open it;
      // a fresh load of the page when that does not find them.
      const enter = async (view) => {
        doing = `opening ${view.hash} ${view.path.join(' > ')}`;
        for (const fresh of [false, true]) {
          phase = 'loading';
          if (fresh) {
            loads += 1;
            await phone.goto('about:blank');
            await phone.goto(`${link}${view.hash}`);
            await phone.getByTestId('drawer-toggle').waitFor({ timeout: 30_000 });
          } else {
            for (let i = 0; i < 2; i++) await phone.keyboard.press('Escape');
            const scrim = phone.locator('.drawer-scrim');
            if ((await scrim.count()) > 0) await scrim.click({ position: { x: PHONE.width - 10, y: PHONE.height / 2 } });
            await phone.evaluate((hash) => {
              if (window.location.hash !== hash) window.location.hash = hash;
            }, view.hash);
          }
          await settle();
          const shown = await replay(view);
          if (shown) return shown;
        }
        return null;
      };

      // Settings open on the page the phone can use, even after a visit to one it cannot.
      await phone.goto(`${link}#/settings/remote_im/mirror`);
      await phone.getByTestId('settings-mirror-elsewhere').waitFor({ timeout: 20_000 });
      await phone.goto('about:blank');
      await phone.goto(`${link}#/session/s-walk`);
      phase = 'using';
      await phone.getByTestId('drawer-toggle').click();
      await phone.getByTestId('sidebar').getByRole('button', { name: 'Paramètres', exact: true }).click();
      await phone.getByTestId('settings-overlay').waitFor();
      await shot(phone, 'phone-controls-settings-first-fr');
      expectEqual(await phone.getByTestId('settings-mirror-elsewhere').count(), 0, 'Settings first open on a page the phone can use');
      expectEqual(await phone.getByTestId('composer-page').isVisible(), true, 'the page of the composer’s preferences');

      const seen = new Set();
      const queued = new Set();
      const queue = [];
      const later = (view) => {
        const key = `${view.hash} ${view.path.join(' > ')}`;
        if (queued.has(key)) return;
        queued.add(key);
        queue.push(view);
      };
      for (const view of [
        { hash: '#/session/s-walk', path: [] },
        { hash: '#/doctor', path: [] },
        { hash: '#/settings/general/composer', path: [] },
      ])
        later(view);
      let actions = 0;
      const began = Date.now();
      while (queue.length > 0 && actions < MAX_ACTIONS) {
        const view = queue.shift();
        const base = await enter(view);
        if (!base) {
          console.log(`  the walk could not open ${view.hash} ${view.path.join(' > ')} again`);
          continue;
        }
        for (const sig of base.controls.map((c) => c.sig)) {
          if (seen.has(sig) || actions >= MAX_ACTIONS) continue;
          seen.add(sig);
          const now = await enter(view);
          if (!now) break;
          const control = now.controls.find((c) => c.sig === sig);
          if (!control) continue;
          doing = `${view.hash} ${[...view.path, sig].join(' > ')}`;
          actions += 1;
          const shownBefore = await shownRefusals();
          if (TRACE) console.log(`  ${Math.round((Date.now() - began) / 1000)}s ${doing}`);
          try {
            await act(control);
          } catch (error) {
            if (TRACE) console.log(`  could not use it: ${String(error).split('\n')[0]}`);
            continue; // covered or gone meanwhile: nothing was asked
          }
          await settle();
          if ((await shownRefusals()) > shownBefore) refused.push({ phase, doing, what: 'the page says it cannot be done here' });
          // what the control opened is walked too
          const after = await steadyControls();
          const opened = after.controls.some((c) => !seen.has(c.sig) && !now.controls.some((b) => b.sig === c.sig));
          if (TRACE) {
            console.log(`    -> ${after.hash} ${opened ? 'opened' : ''} ${after.controls.map((c) => c.sig).join('  ')}`);
            await shot(phone, `walk-${actions}`);
          }
          if (!opened) continue;
          if (after.hash !== now.hash) later({ hash: after.hash, path: [] });
          else if (view.path.length < DEPTH) later({ hash: view.hash, path: [...view.path, sig] });
        }
      }
      console.log(`  the walk used ${actions} controls (${seen.size} seen, ${loads} fresh loads, ${Math.round((Date.now() - began) / 1000)} s)`);
      if (actions < 30) throw new Error(`the walk reached only ${actions} controls`);
      // What the page asks for by itself as a view loads (a read at its start, a note of the chat
      // shown) counts as much as what a control asks for: the phone page calls nothing the
      // mirror refuses.
      const said = (r) => `${r.phase === 'loading' ? 'by itself, ' : ''}${r.doing}: ${r.what}${r.command ? ` (${r.command})` : ''}`;
      expectEqual([...new Set(refused.map(said))], [], 'nothing the phone page did was refused');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
