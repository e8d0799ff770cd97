// Maths in a reply, as a reader sees it: subscripts, superscripts, fractions and matrices whole,
// at desktop width and on a phone through the mirror, no part of a formula cut off by the box
// that lays it out.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

// The mirror serves the page this tree built.
const DIST = join(dirname(fileURLToPath(import.meta.url)), '../../../dist');
const PHONE = { width: 390, height: 844 };

const REPLY = [
  'Inline: $x_i^2$ and $\\frac{a}{b}$.',
  '',
  '$$',
  '\\begin{pmatrix} a_{11} & a_{12} \\\\ \\frac{1}{2} & x_i^2 \\end{pmatrix}',
  '$$',
].join('\n');

const seed = (host) => {
  seeding([chat('s-maths', 'Maths')])(host);
  const messages = [
    { id: 'u1', role: 'user', content: 'show me some maths', thought: null, createdAt: NOW, isError: false },
    { id: 'a1', role: 'assistant', content: REPLY, thought: null, createdAt: NOW, isError: false },
  ];
  mkdirSync(join(host.dataRoot, 'sessions', 's-maths'), { recursive: true });
  writeFileSync(join(host.dataRoot, 'sessions', 's-maths', 'messages.json'), JSON.stringify(messages));
};

/**
 * Every box of the formulas that cuts what it holds: one that clips (its overflow is not visible)
 * while its content is taller than what it shows. KaTeX stacks each subscript, superscript,
 * numerator and matrix row in a `span.vlist` of its own, laid out to overflow it; the display
 * formula sits in a box of its own that may scroll sideways only.
 */
function cutBoxes(page) {
  return page.evaluate(() => {
    const out = [];
    for (const formula of document.querySelectorAll('[data-testid="chat"] .katex')) {
      for (const box of [formula.closest('.katex-display'), ...formula.querySelectorAll('span.vlist')]) {
        if (!box) continue;
        const style = getComputedStyle(box);
        const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible';
        if (!clips || box.scrollHeight <= box.clientHeight + 1) continue;
        out.push({ formula: formula.querySelector('.katex-mathml')?.textContent, box: box.className, scrollHeight: box.scrollHeight, clientHeight: box.clientHeight });
      }
    }
    return out;
  });
}

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('maths: subscripts, fractions and a matrix show whole on the desktop and on a phone', async () => {
    const host = await startHost({
      prepare: seed,
      settings: { ...readySettings, locale: 'ja' },
      env: { VORREL_MIRROR_NO_TUNNEL: '1', VORREL_MIRROR_DIST: DIST },
    });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'ja-JP' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Maths' }).click();
      const formulas = page.getByTestId('chat').locator('.katex');
      await waitFor(async () => (await formulas.count()) === 3 || null, { ms: 20_000, what: 'three formulas' });
      await shot(page, 'maths-desktop-ja');
      expectEqual(await cutBoxes(page), [], 'no formula cut off at 1280 px');
      await assertClean();

      const started = await invoke('mirror_start');
      phoneContext = await browser.newContext({ viewport: PHONE, locale: 'ja-JP', hasTouch: true, isMobile: true });
      const phone = await phoneContext.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await phone.getByTestId('drawer-toggle').click();
      await phone.locator('.session-row[data-session-id="s-maths"] .session-item').click();
      const onPhone = phone.getByTestId('chat').locator('.katex');
      await waitFor(async () => (await onPhone.count()) === 3 || null, { ms: 20_000, what: 'three formulas on the phone' });
      await phone.getByTestId('chat').locator('.katex-display').scrollIntoViewIfNeeded();
      await shot(phone, 'maths-phone-ja');
      expectEqual(await cutBoxes(phone), [], 'no formula cut off on the phone');
      await close();
    } finally {
      await phoneContext?.close();
      await host.stop();
    }
  });
}
