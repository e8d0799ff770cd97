// Maths in a reply, as a reader sees it: subscripts, superscripts, fractions and matrices whole,
// at desktop width and on a phone through the mirror, no part of a formula cut off by the box
// that lays it out.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { NOW, chat, readySettings, seeding } from './seed.mjs';

const PHONE = { width: 390, height: 844 };

const REPLY = [
  'Inline: $x_i^2$ and $\\frac{a}{b}$.',
  '',
  '$$',
  '\\begin{pmatrix} a_{11} & a_{12} \\\\ \\frac{1}{2} & x_i^2 \\end{pmatrix}',
  '$$',
].join('\n');

// What the renderer draws as pictures rather than letters: a root sign, a vector's arrow, a long
// arrow that stretches over its label, the tall brackets of a 3-row matrix; and a displayed
// formula written on one line.
const ROOT = '\\sqrt{2} \\approx 1.414';
const VECTOR = '\\vec{v}';
const ARROW = 'A \\xrightarrow{\\text{long label}} B';
const MATRIX = '\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\\\ 2 & 3 \\end{pmatrix}';
const SUM = '\\sum_{i=1}^{n} i';
const DRAWN = [`A root: $${ROOT}$, a vector: $${VECTOR}$, a long arrow: $${ARROW}$.`, '', '$$', MATRIX, '$$', '', `One line: $$${SUM}$$ and inline $${SUM}$.`].join('\n');

const reply = (id, text) => [
  { id: `u-${id}`, role: 'user', content: 'show me some maths', thought: null, createdAt: NOW, isError: false },
  { id: `a-${id}`, role: 'assistant', content: text, thought: null, createdAt: NOW, isError: false },
];

const seed = (host) => {
  seeding([chat('s-maths', 'Maths'), chat('s-drawn', 'Drawn maths')])(host);
  for (const [id, text] of [['s-maths', REPLY], ['s-drawn', DRAWN]]) {
    mkdirSync(join(host.dataRoot, 'sessions', id), { recursive: true });
    writeFileSync(join(host.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(reply(id, text)));
  }
};

/**
 * The drawn parts of each formula (`sources`: the TeX of each, in the order of the text), measured in the page: for every picture the renderer drew, the
 * box it shows in and the size the renderer asked for it (its height in em, times the formula's
 * font size), beside the part of the formula it must reach over.
 */
function drawnParts(page, sources) {
  return page.evaluate((order) => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { width: r.width, height: r.height, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    };
    const formulas = [...document.querySelectorAll('[data-testid="chat"] .katex')];
    // the formulas come in the order of the text: `order` names each (the sanitised page keeps
    // no TeX source to tell them by)
    const out = {};
    formulas.forEach((formula, i) => {
      const source = order[i] ?? `formula ${i}`;
      (out[source] ??= []).push((() => {
        const em = parseFloat(getComputedStyle(formula).fontSize);
        const svgs = [...formula.querySelectorAll('svg')].map((svg) => {
          // a picture is drawn in a box that may cut what it does not need (a root's long tail)
          const shown = rect(svg.parentElement);
          const asked = parseFloat(svg.getAttribute('height') ?? '0') * (svg.getAttribute('height')?.endsWith('em') ? em : 1);
          return { shown, asked, paths: svg.querySelectorAll('path, line').length };
        });
        const part = (selector) => {
          const el = formula.querySelector(selector);
          return el ? rect(el) : null;
        };
        return {
          em,
          display: !!formula.closest('.katex-display'),
          box: rect(formula.querySelector('.katex-html') ?? formula),
          svgs,
          radicand: part('.sqrt > .vlist-t .vlist > span:last-child .mord, .sqrt .mord'),
          label: part('.mover .text, .x-arrow .text, .mord.text'),
          table: part('.mtable'),
        };
      })());
    });
    return out;
  }, sources);
}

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

const near = (a, b, by) => Math.abs(a - b) <= by;

export default async function ({ check, startHost, openPage, expectEqual, waitFor, shot, browser }) {
  await check('maths: roots, arrows and tall brackets are drawn at their size; $$…$$ on one line is displayed', async () => {
    const host = await startHost({ prepare: seed, settings: { ...readySettings, locale: 'fr' } });
    try {
      const { page, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'fr-FR' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Drawn maths' }).click();
      const formulas = page.getByTestId('chat').locator('.katex');
      await waitFor(async () => (await formulas.count()) === 6 || null, { ms: 20_000, what: 'six formulas' });
      await page.evaluate(() => document.fonts.ready);
      await shot(page, 'maths-drawn-fr');
      const parts = await drawnParts(page, [ROOT, VECTOR, ARROW, MATRIX, SUM, SUM]);
      const one = (source) => {
        expectEqual(parts[source].length >= 1, true, `the formula ${source} is shown`);
        return parts[source][0];
      };
      // every picture shows at the height the renderer gave it, and is not empty
      for (const [source, list] of Object.entries(parts)) {
        for (const formula of list) {
          for (const svg of formula.svgs) {
            if (!(svg.paths > 0 && svg.shown.width > 1 && near(svg.shown.height, svg.asked, 1.5))) {
              throw new Error(`a picture of ${source} is not shown at its size: ${JSON.stringify(svg)}`);
            }
          }
        }
      }
      const root = one(ROOT);
      expectEqual(root.svgs.length, 1, 'the root sign is drawn');
      const sign = root.svgs[0].shown;
      // the sign reaches over its radicand and is at least as tall as it
      if (!(root.radicand && sign.right >= root.radicand.right - 1 && sign.height >= root.radicand.height * 0.9)) {
        throw new Error(`the root sign does not cover "2": ${JSON.stringify({ sign, radicand: root.radicand })}`);
      }
      const vector = one(VECTOR);
      expectEqual(vector.svgs.length, 1, "the vector's arrow is drawn");
      if (!(vector.svgs[0].shown.width >= 0.4 * vector.em && vector.svgs[0].shown.bottom <= vector.box.bottom)) {
        throw new Error(`the vector's arrow is not over its letter: ${JSON.stringify(vector)}`);
      }
      const arrow = one(ARROW);
      expectEqual(arrow.svgs.length >= 1, true, 'the long arrow is drawn');
      const shaft = arrow.svgs.reduce((w, s) => w + s.shown.width, 0);
      if (!(arrow.label && shaft >= arrow.label.width)) {
        throw new Error(`the long arrow is shorter than its label: ${JSON.stringify({ shaft, label: arrow.label })}`);
      }
      const matrix = one(MATRIX);
      expectEqual(matrix.display, true, 'the matrix is displayed');
      const brackets = matrix.svgs.map((s) => s.shown);
      expectEqual(brackets.length >= 2, true, "the matrix's brackets are drawn");
      for (const side of [brackets[0], brackets[brackets.length - 1]]) {
        if (!(matrix.table && side.height >= matrix.table.height * 0.95 && side.top <= matrix.table.top + 2 && side.bottom >= matrix.table.bottom - 2)) {
          throw new Error(`a bracket is shorter than the matrix's three rows: ${JSON.stringify({ side, table: matrix.table })}`);
        }
      }
      // "$$…$$" on one line is displayed (larger operator, its own line); "$…$" stays in the text
      const sums = parts[SUM];
      expectEqual(sums.map((f) => f.display), [true, false], 'the one-line $$…$$ is displayed, $…$ is not');
      if (!(sums[0].box.height > sums[1].box.height * 1.2)) {
        throw new Error(`the displayed sum is drawn at inline size: ${JSON.stringify(sums.map((f) => f.box))}`);
      }
      await assertClean();
      await close();
    } finally {
      await host.stop();
    }
  });

  await check('maths: subscripts, fractions and a matrix show whole on the desktop and on a phone', async () => {
    const host = await startHost({
      prepare: seed,
      settings: { ...readySettings, locale: 'ja' },
      env: { VORREL_MIRROR_NO_TUNNEL: '1' },
    });
    let phoneContext = null;
    try {
      const { page, invoke, assertClean, close } = await openPage(host, { viewport: { width: 1280, height: 800 }, locale: 'ja-JP' });
      await page.getByTestId('sidebar').getByRole('button', { name: 'Maths', exact: true }).click();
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
