// The walk of a first-time user who reads another language than English, against the real host,
// shared by the checks of each language: what is wrong with a screen (an English text of the
// catalogue that the language says in its own words, a page wider than the window, a pane that
// scrolls sideways, and where asked words broken in the middle and switches apart from their
// words), and the steps themselves: a project added through the folder chooser after a mistyped
// path, the first chat, every page of Settings, the doctor, the palette, the panels beside a chat
// and the mirror on a phone.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { repliedTo } from './list_rows.mjs';
import { NOW, chat, seedingRepo } from './seed.mjs';

export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1280, height: 800 };
const i18n = join(dirname(fileURLToPath(import.meta.url)), '../../src/i18n');

/** A catalogue of the page, read from its source. */
function catalogue(path) {
  const js = ts.transpileModule(readFileSync(path, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText;
  const module = { exports: {} };
  new Function('module', 'exports', js)(module, module.exports);
  return module.exports.default;
}

/**
 * English texts (without placeholders) that the catalogue of `lang` says otherwise: none of them
 * may show. A text the language keeps as it is under another key is no tell, nor the fixture's
 * names (`fixtureNames`).
 */
/** The catalogue of `lang` ("en" or a file of src/i18n/locales): its words, by key. */
export const wordsOf = (lang) => catalogue(join(i18n, lang === 'en' ? 'en.ts' : `locales/${lang}.ts`));

// Small English words that mark a sentence as English: for a language written in Latin letters,
// those it never writes itself (its catalogue's words taken out).
const ENGLISH_MARKS = [
  'the', 'and', 'of', 'to', 'is', 'are', 'was', 'were', 'not', 'with', 'from', 'for', 'after', 'before', 'this', 'that', 'these', 'has', 'have',
  'had', 'be', 'been', 'can', 'could', 'cannot', 'couldn', 'don', 'doesn', 'didn', 'isn', 'your', 'you', 'it', 'its', 'an', 'by', 'on', 'or',
  'at', 'into', 'will', 'would', 'which', 'there', 'then', 'when', 'what', 'found', 'failed', 'invalid', 'missing', 'unknown', 'no', 'yet',
];

/** ENGLISH_MARKS less the words of the catalogue of `lang`. */
function englishMarks(lang) {
  const own = new Set(Object.values(wordsOf(lang)).flatMap((text) => text.replace(/\{\w+\}/g, ' ').toLowerCase().split(/[^\p{L}]+/u)));
  return ENGLISH_MARKS.filter((word) => !own.has(word));
}

function untranslatedTells(lang, fixtureNames) {
  const en = catalogue(join(i18n, 'en.ts'));
  const own = catalogue(join(i18n, `locales/${lang}.ts`));
  const tells = new Set();
  for (const [key, text] of Object.entries(en)) {
    if (own[key] !== undefined && own[key] !== text && !text.includes('{') && /[A-Za-z]{2,}/.test(text)) tells.add(text);
  }
  for (const text of [...Object.values(own), ...fixtureNames]) tells.delete(text);
  return [...tells];
}

/** The texts a reader sees: text nodes, options, placeholders and the names of controls. */
const shownTexts = () => {
  const seen = new Set();
  const visible = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (text && visible(node.parentElement)) seen.add(text);
  }
  for (const el of document.querySelectorAll('option, [placeholder], [aria-label], [title]')) {
    const select = el.closest('select');
    if (!visible(select ?? el)) continue;
    if (el.tagName === 'OPTION') seen.add(el.textContent.trim());
    for (const attribute of ['placeholder', 'aria-label', 'title']) {
      const value = el.getAttribute(attribute)?.trim();
      if (value) seen.add(value);
    }
  }
  return [...seen];
};

/**
 * Words of at least `shortest` letters split over two lines although the window could hold them
 * whole: a box squeezed narrower than its longest word (only inside `within`, a selector, where
 * asked). Paths, code and words longer than the window may break anywhere.
 */
const brokenWords = ([within, shortest]) => {
  const out = [];
  const letters = new RegExp(`\\p{L}[\\p{L}\\p{M}]{${shortest - 1},}`, 'gu');
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, textarea, .xterm, .markdown, .transcript') || (within && !el.closest(within))) continue;
    const text = node.textContent;
    if (/[/\\]\S/.test(text)) continue;
    for (const match of text.matchAll(letters)) {
      const range = document.createRange();
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      const lines = new Set(rects.map((r) => Math.round(r.top)));
      if (lines.size < 2) continue;
      const width = rects.reduce((sum, r) => sum + r.width, 0);
      if (width < window.innerWidth - 32) out.push(`${match[0]} (in ${el.tagName.toLowerCase()}.${[...el.classList].join('.')})`);
    }
  }
  return [...new Set(out)];
};

/**
 * The short labels of buttons, links, tabs and menu items (a word or two: at most `most`
 * characters, no space) broken over two lines: in a script written without spaces between words a
 * line may break between any two characters, and a label broken in two reads as two. What the
 * agent wrote and names in the chat list may wrap.
 */
const brokenLabels = (most) => {
  const out = [];
  for (const el of document.querySelectorAll('button, a[href], [role="tab"], [role="menuitem"], summary')) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, .xterm, .markdown, .transcript, .session-item, [data-testid="message"]')) continue;
    const text = el.textContent.trim();
    if (!text || /\s/.test(text) || [...text].length > most) continue;
    const lines = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) if (r.width > 0 && !lines.some((l) => r.top < l.bottom - 1 && l.top < r.bottom - 1)) lines.push(r);
    }
    if (lines.length > 1) out.push(`${text} (${el.tagName.toLowerCase()}.${[...el.classList].join('.')})`);
  }
  return [...new Set(out)];
};

/**
 * Labels, buttons, headings and options cut short: a box that hides the end of its own short
 * text. Names, paths and the agent's output may be cut on purpose.
 */
export const cutTexts = () => {
  const out = [];
  const sel = 'button, label, h1, h2, h3, h4, th, legend, [role="tab"], .badge, .form-note, .form-error';
  for (const el of document.querySelectorAll(sel)) {
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.closest('pre, code, .xterm, .markdown, .transcript, .session-item, [data-testid="message"]')) continue;
    const s = getComputedStyle(el);
    const hides = ['hidden', 'clip'].includes(s.overflowX) || s.textOverflow === 'ellipsis';
    const text = el.textContent.trim();
    if (!hides || !text || /[/\\]\S/.test(text)) continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 2) out.push(`${text.slice(0, 40)} (${el.tagName.toLowerCase()}.${[...el.classList].join('.')})`);
  }
  return [...new Set(out)];
};

/**
 * Fields whose hint (the placeholder of an empty one-line field) is wider than the field although
 * the box that holds the field has the room for it whole: the reader sees only its start. Paths
 * and addresses may be cut.
 */
export const cutPlaceholders = () => {
  const out = [];
  const ruler = document.createElement('canvas').getContext('2d');
  for (const el of document.querySelectorAll('input[placeholder]')) {
    if (el.value || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (!['text', 'search', 'url', 'email', 'tel', 'password', 'number'].includes(el.type)) continue;
    const hint = el.placeholder.trim();
    if (!hint || /[/\\]\S|:\/\//.test(hint)) continue;
    const s = getComputedStyle(el);
    ruler.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    const padding = parseFloat(s.paddingLeft) + parseFloat(s.paddingRight);
    const width = ruler.measureText(hint).width;
    const holder = el.parentElement;
    const hs = getComputedStyle(holder);
    const free = holder.clientWidth - parseFloat(hs.paddingLeft) - parseFloat(hs.paddingRight) - padding - (el.offsetWidth - el.clientWidth);
    if (width > el.clientWidth - padding + 1 && width <= free) out.push(`${hint.slice(0, 40)} (${el.getAttribute('data-testid') ?? el.getAttribute('aria-label') ?? 'input'})`);
  }
  return [...new Set(out)];
};

/**
 * Controls in the window too small to touch: a button, link, field, list or tab whose box is
 * narrower or lower than `min` px (a box drawn for a hidden switch counts as its label's). Links
 * inside a sentence and what the agent wrote are read, not touched.
 */
export const smallTargets = (min) => {
  const out = [];
  const sel = 'button, a[href], select, input, textarea, [role="tab"], [role="menuitem"], [role="button"], summary';
  for (const el of document.querySelectorAll(sel)) {
    if (el.matches(':disabled') || el.closest('[inert], .xterm, .markdown, pre, code')) continue;
    if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    if (el.tagName === 'A' && el.closest('p, li')) continue;
    let target = el;
    if (el.tagName === 'INPUT' && ['checkbox', 'radio'].includes(el.type)) target = el.closest('label') ?? el;
    const r = target.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).opacity === '0') {
      if (target === el) continue;
    }
    // only what is in the window and not under a dialog: the rest is touched once scrolled to
    if (r.bottom <= 0 || r.right <= 0 || r.top >= window.innerHeight || r.left >= window.innerWidth) continue;
    const x = Math.min(Math.max(r.left + r.width / 2, 0), window.innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), window.innerHeight - 1);
    const top = document.elementFromPoint(x, y);
    if (!top || !(target.contains(top) || top.contains(target))) continue;
    if (r.width < min - 0.5 || r.height < min - 0.5) {
      const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('data-testid') || el.tagName).trim().slice(0, 30);
      out.push(`${name} ${Math.round(r.width)}×${Math.round(r.height)}`);
    }
  }
  return [...new Set(out)];
};

/** Switches set apart from their words: the box on a line of its own above its label. */
const lonelySwitches = () => {
  const out = [];
  for (const box of document.querySelectorAll('label > input[type="checkbox"], label > input[type="radio"]')) {
    const label = box.parentElement;
    if (box.getClientRects().length === 0 || getComputedStyle(label).visibility === 'hidden') continue;
    const walker = document.createTreeWalker(label, NodeFilter.SHOW_TEXT);
    let first = null;
    for (let node = walker.nextNode(); node && !first; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      first = [...range.getClientRects()].find((r) => r.width > 0) ?? null;
    }
    if (!first) continue;
    const r = box.getBoundingClientRect();
    // words that begin only below the box (a box centred beside several lines is beside them)
    if (first.top >= r.bottom - 1) out.push(label.textContent.trim().slice(0, 60));
  }
  return out;
};

/**
 * English left in a page outside code, paths, addresses, what the agent wrote (the chat's messages
 * and tool cards), the CLI's own report of an MCP server and `theirs` (names, the agent's words):
 * sentences (three English words in a row, one of them in small letters; a run of capitalised
 * words is a name), a table cell that holds nothing but a code in small letters ("compatible"),
 * and in a language written in another script (`script`, the ranges of a character class) codes
 * in small letters inside its sentences ("検索モード: keyword"), a state or a kind as the host or
 * the agent CLI names it. A line that names a path is the host's or the CLI's own record. In a
 * language written in Latin letters too, a run of words is English only where it holds one of
 * `marks`, English words the language itself never writes.
 */
const englishLeft = ([theirs, script, marks]) => {
  const own = script ? new RegExp(`[${script}]`) : null;
  const sentences = [];
  const codes = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    // the choosers' entries are the names of the reader's own files and folders, never translated
    // (a folder of the run's own, such as the browser driver's "playwright-artifacts-…", among them)
    if (el.closest('pre, code, textarea, .xterm, .markdown, .transcript, [data-testid="message"], [data-testid="tool-card"], [data-testid="chat"], [data-testid="mcp-doctor-server"], [data-testid="folder-chooser-entry"], [data-testid="file-chooser-entry"]')) continue;
    const text = theirs.reduce((rest, said) => rest.replaceAll(said, ' '), node.textContent);
    const shown = node.textContent.trim().slice(0, 80);
    if (el.tagName === 'TD' && /^[a-z][a-z_-]{3,}$/.test(text.trim())) codes.push(`${text.trim()} in a table cell`);
    const run = /\b[A-Za-z]{2,}(?:[ ,'’-]+[A-Za-z]{2,}){2,}/.exec(text.replace(/\S*[/\\@.:]\S*/g, ' '));
    const english = !marks.length || run?.[0].toLowerCase().split(/[^a-z]+/).some((word) => marks.includes(word));
    if (run && /\b[a-z]{2,}\b/.test(run[0]) && english) sentences.push(shown);
    if (!own || !own.test(text) || /[/\\]\S/.test(text)) continue;
    const words = text.split(/[\s:：（）()、。,·]+|\.(?=\s|$)/).filter((w) => /^[a-z]{4,}$/.test(w));
    if (words.length) codes.push(`${words.join(' ')} in ${JSON.stringify(shown)}`);
  }
  return { sentences: [...new Set(sentences)], codes: [...new Set(codes)] };
};

/** A local model provider that answers its models and one completion. */
export function fakeProvider() {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.setHeader('content-type', 'application/json');
      if (req.url === '/v1/chat/completions') res.end(JSON.stringify({ id: 'c1', choices: [] }));
      else if (req.url === '/v1/models') res.end(JSON.stringify({ data: [{ id: 'fake-model' }] }));
      else {
        res.statusCode = 404;
        res.end('{}');
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

/**
 * The controls of `scope` (a selector) the keyboard never reaches by Tab from the start of the
 * page, and those it reaches without showing where the focus is.
 */
export async function keyboardFaults(page, scope, where, { tabs = 200 } = {}) {
  const count = await page.evaluate((sel) => {
    const root = document.querySelector(sel);
    if (!root) return 0;
    const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const els = [...root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter((el) => !el.matches(':disabled') && visible(el) && !el.closest('[inert], .xterm'));
    els.forEach((el, i) => (el.dataset.kb = String(i)));
    return els.length;
  }, scope);
  // Tab from the very start of the page: a stand-in first stop, gone once left
  await page.evaluate(() => {
    const start = document.createElement('span');
    start.tabIndex = 0;
    start.addEventListener('blur', () => start.remove());
    document.body.prepend(start);
    start.focus();
  });
  const reached = new Set();
  const unseen = new Set();
  for (let i = 0; i < tabs && reached.size < count; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || !el.dataset.kb) return null;
      const shows = (node) => {
        if (!node) return false;
        const s = getComputedStyle(node);
        return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
      };
      // a hidden box shows its focus on the switch or label drawn for it
      // a time field shows its focus on the part being typed, not around it
      const typed = el.tagName === 'INPUT' && ['time', 'date', 'datetime-local'].includes(el.type);
      const shown = typed || shows(el) || shows(el.nextElementSibling) || shows(el.closest('label'));
      return { id: el.dataset.kb, shown, name: (el.getAttribute('aria-label') || el.textContent || el.getAttribute('data-testid') || el.tagName).trim().slice(0, 40) };
    });
    if (!at) continue;
    reached.add(at.id);
    if (!at.shown) unseen.add(at.name);
  }
  const missed = await page.evaluate(
    ([sel, ids]) => {
      // Tab stops once in a group of radios, on the chosen one; the arrows move within it
      const reachedGroups = new Set(
        [...document.querySelectorAll('input[type="radio"][data-kb]')].filter((el) => ids.includes(el.dataset.kb)).map((el) => el.name),
      );
      // so it does once in a row of like buttons taken out of the Tab order but one (a chat's
      // share buttons), which the arrows move along
      const reachedRows = new Set(
        [...document.querySelectorAll('[data-kb][data-testid]')].filter((el) => ids.includes(el.dataset.kb)).map((el) => el.dataset.testid),
      );
      const reachedEl = (el) =>
        ids.includes(el.dataset.kb) ||
        (el.type === 'radio' && el.name !== '' && reachedGroups.has(el.name)) ||
        (el.tabIndex === -1 && !!el.dataset.testid && reachedRows.has(el.dataset.testid));
      return [...document.querySelectorAll(`${sel} [data-kb]`)]
        .filter((el) => !reachedEl(el))
        .map((el) => (el.getAttribute('data-testid') || el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 40));
    },
    [scope, [...reached]],
  );
  const found = [];
  if (missed.length) found.push(`${where}: not reached by Tab ${JSON.stringify(missed)}`);
  if (unseen.size) found.push(`${where}: focus not shown on ${JSON.stringify([...unseen])}`);
  return found;
}

/**
 * Where the keyboard's focus stands, and what is wrong there: nothing focused (the page's body),
 * a focus not drawn (no outline nor ring on the control, its switch or its label), a control out
 * of the window, hidden (no box, invisible, inside something hidden from a screen reader or
 * inert) or behind an overlay (another element drawn over its middle). Answers null when all is
 * well, else the fault in words.
 */
export const focusFault = () => {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return 'the focus is on nothing';
  const name = (el.getAttribute('data-testid') || el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 40);
  if (el.closest('.xterm')) return null;
  const r = el.getBoundingClientRect();
  if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') return `the focus is on ${name}, which shows nothing`;
  if (el.closest('[aria-hidden="true"], [inert]')) return `the focus is on ${name}, hidden from a screen reader`;
  if (r.bottom <= 0 || r.right <= 0 || r.top >= window.innerHeight || r.left >= window.innerWidth) return `the focus is on ${name}, out of the window`;
  const shows = (node) => {
    if (!node) return false;
    const s = getComputedStyle(node);
    return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
  };
  const typed = el.tagName === 'INPUT' && ['time', 'date', 'datetime-local'].includes(el.type);
  if (!typed && !shows(el) && !shows(el.nextElementSibling) && !shows(el.closest('label'))) return `the focus on ${name} is not shown`;
  const x = Math.min(Math.max(r.left + r.width / 2, 0), window.innerWidth - 1);
  const y = Math.min(Math.max(r.top + Math.min(r.height / 2, 10), 0), window.innerHeight - 1);
  const top = document.elementFromPoint(x, y);
  if (top && top !== el && !el.contains(top) && !top.contains(el) && !el.closest('label')?.contains(top)) {
    return `the focus on ${name} lies under ${top.tagName.toLowerCase()}.${[...top.classList].join('.')}`;
  }
  return null;
};

/**
 * Presses `key` until the focus is on what `matches` (a function of the focused element, run in
 * the page) says, at most `tries` times, each stop looked at with `focusFault`; answers the
 * faults met on the way, or throws when it is not reached.
 */
export async function pressUntil(page, key, matches, what, tries = 60) {
  const met = [];
  for (let i = 0; i < tries; i++) {
    if (await page.evaluate(`(${matches})(document.activeElement)`)) return met;
    await page.keyboard.press(key);
    const fault = await page.evaluate(focusFault);
    if (fault && !met.includes(fault)) met.push(fault);
  }
  throw new Error(`${key} never reached ${what}`);
}

/**
 * What is wrong with the layer (a dialog or a menu, the locator `layer`) that has just opened from
 * the keyboard: its role (one of `roles`) and a name of its own, the focus inside it, Tab and
 * Shift+Tab (`tabs` times each) kept inside it where `trap` asks, Escape closing it and the focus
 * back on what opened it (`opener`, a function of the focused element, run in the page). Each
 * fault is said with `where`.
 */
export async function layerFaults(page, layer, where, { roles = ['dialog'], opener, trap = true, tabs = 12 } = {}) {
  const found = [];
  const inside = () => layer.evaluate((el) => el.contains(document.activeElement));
  await page.waitForTimeout(200);
  const named = await layer.evaluate((el, wanted) => {
    const holder = el.closest('[role]') ?? el;
    const own = wanted.includes(el.getAttribute('role')) ? el : holder;
    const role = own.getAttribute('role') ?? (own.tagName === 'DIALOG' ? 'dialog' : null);
    const by = own.getAttribute('aria-labelledby');
    const name = (own.getAttribute('aria-label') ?? (by ? by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ') : '')).trim();
    return { role, name };
  }, roles);
  if (!roles.includes(named.role)) found.push(`${where}: its role is ${named.role}, not ${roles.join(' or ')}`);
  if (!named.name) found.push(`${where}: no title of its own`);
  if (!(await inside())) found.push(`${where}: the focus stays outside as it opens (on ${await page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName)})`);
  if (trap) {
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < tabs; i++) {
        await page.keyboard.press(key);
        if (!(await inside())) {
          found.push(`${where}: ${key} ${i + 1} leaves it`);
          break;
        }
        const fault = await page.evaluate(focusFault);
        if (fault) {
          found.push(`${where}: ${fault}`);
          break;
        }
      }
    }
  }
  await page.keyboard.press('Escape');
  await layer.waitFor({ state: 'hidden', timeout: 5_000 }).catch(() => found.push(`${where}: Escape leaves it open`));
  if (opener && !(await page.evaluate(`(${opener})(document.activeElement)`))) {
    found.push(`${where}: the focus is not back on what opened it (it is on ${await page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)})`);
  }
  return found;
}

/**
 * Starts to keep what the page's live regions (role status, alert or log, or aria-live other than
 * off) say from now on; `liveSaid(page)` answers it, each text once, in order.
 */
export async function listenLive(page) {
  await page.evaluate(() => {
    window.__liveSaid = [];
    const region = (node) => {
      const el = node.nodeType === 1 ? node : node.parentElement;
      const at = el?.closest('[aria-live], [role="status"], [role="alert"], [role="log"]');
      return at && at.getAttribute('aria-live') !== 'off' ? at : null;
    };
    const keep = (at) => {
      const text = at?.textContent.trim();
      if (text && window.__liveSaid.at(-1) !== text) window.__liveSaid.push(text);
    };
    window.__liveWatch?.disconnect();
    window.__liveWatch = new MutationObserver((changes) => {
      for (const change of changes) {
        keep(region(change.target));
        for (const node of change.addedNodes) {
          keep(region(node));
          if (node.nodeType === 1) node.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]').forEach((el) => el.getAttribute('aria-live') !== 'off' && keep(el));
        }
      }
    });
    window.__liveWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
export const liveSaid = (page) => page.evaluate(() => [...new Set(window.__liveSaid ?? [])]);

// the roles of the tree whose elements a user works: each needs a name
const NAMED_ROLES = ['button', 'link', 'textbox', 'searchbox', 'combobox', 'checkbox', 'switch', 'radio', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'option', 'slider', 'spinbutton', 'listbox', 'menu', 'dialog', 'alertdialog'];

const SETTINGS = [
  ['general', ['composer', 'permissions', 'agent', 'app', 'voice']],
  ['appearance', ['theme', 'interface']],
  ['account', ['official', 'providers', 'extras']],
  ['archived', [null]],
  ['pet', ['look', 'bubbles']],
  ['extensions', ['plugins', 'mcp', 'skills', 'agents', 'hooks', 'setup']],
  ['runtime', ['cli', 'connection', 'ssh', 'network', 'pool', 'tools', 'privacy', 'audit']],
  ['remote_im', ['im', 'mirror']],
  ['shortcuts', [null]],
  ['about', [null]],
];

/** `what` said where: after a label such as "phone" where there is one. */
const at = (label, what) => (label ? `${label} ${what}` : what);

/**
 * The walk of a reader of `language` (its catalogue src/i18n/locales/<lang>.ts) whose browser
 * speaks `locale`, with the host checks' `waitFor`, `shot` and `browser`. `fixtureNames` are the
 * fixture's own names that are no English left untranslated; `wholeWords` also counts words
 * broken in the middle and switches apart from their words (for languages that break lines
 * between words), `wholeLabels` short labels of controls broken over two lines (for scripts
 * written without spaces), and `tableWords` words broken in the middle inside tables, which keep their
 * words whole (for languages whose lines may break inside a word elsewhere). `script` (the ranges of a character class) is the script the language is
 * written in, where that is not the Latin one, for `closerLook` (without it, English sentences are
 * told by small English words the language never writes). Screenshots are named
 * "newuser-<lang>-…". Every step answers what it found wrong, or pushes it to the `problems` it is
 * given.
 */
export function newUserWalk({ waitFor, shot, browser }, { language, lang, locale, script, fixtureNames = [], wholeWords = false, tableWords = false, wholeLabels = false }) {
  const tells = untranslatedTells(lang, fixtureNames);
  const marks = script ? [] : englishMarks(lang);
  const snap = (page, name) => shot(page, `newuser-${lang}-${name}`);

  /** What is wrong with the screen, each fault said with `where`. */
  async function faults(page, where) {
    const found = [];
    const shown = await page.evaluate(shownTexts);
    const english = shown.filter((text) => tells.includes(text));
    if (english.length) found.push(`${where}: English left in ${JSON.stringify(english)}`);
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    if (widths[0] > widths[1]) found.push(`${where}: the page is ${widths[0]} px wide in a ${widths[1]} px window`);
    // a pane that scrolls sideways hides the edge of what it holds
    const sideways = await page.evaluate(() =>
      [...document.querySelectorAll('body *')]
        .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1)
        // code, tables, tab rows, terminals and the year's usage heatmap scroll in themselves on purpose
        .filter((el) => !el.closest('pre, code, table, [role="tablist"], .xterm, .heatmap'))
        .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} ${el.scrollWidth}>${el.clientWidth}`),
    );
    if (sideways.length) found.push(`${where}: scrolls sideways ${JSON.stringify(sideways)}`);
    if (wholeWords || tableWords) {
      const broken = await page.evaluate(brokenWords, wholeWords ? [null, 4] : ['table', 2]);
      if (broken.length) found.push(`${where}: words broken mid-word ${JSON.stringify(broken)}`);
    }
    if (wholeLabels) {
      const broken = await page.evaluate(brokenLabels, 10);
      if (broken.length) found.push(`${where}: labels broken over two lines ${JSON.stringify(broken)}`);
    }
    if (wholeWords) {
      const lonely = await page.evaluate(lonelySwitches);
      if (lonely.length) found.push(`${where}: switches apart from their words ${JSON.stringify(lonely)}`);
    }
    return found;
  }

  /**
   * What `faults` finds, labels cut short and English left outside `theirs` (what the agent said,
   * names): sentences, and codes where the page says a state or a kind in the CLI's words.
   */
  async function closerLook(page, where, theirs = []) {
    const found = await faults(page, where);
    const cut = await page.evaluate(cutTexts);
    if (cut.length) found.push(`${where}: cut short ${JSON.stringify(cut)}`);
    const { sentences, codes } = await page.evaluate(englishLeft, [theirs, script ?? '', marks]);
    if (sentences.length) found.push(`${where}: English sentences ${JSON.stringify(sentences)}`);
    if (codes.length) found.push(`${where}: codes left in ${language} ${JSON.stringify(codes)}`);
    return found;
  }

  /** Opens every page of Settings in turn; `visit(hash, section, tab)` looks at each once it is read. */
  async function visitSettings(page, visit) {
    for (const [section, tabs] of SETTINGS) {
      for (const tab of tabs) {
        const hash = tab ? `#/settings/${section}/${tab}` : `#/settings/${section}`;
        await page.evaluate((h) => {
          window.location.hash = h;
        }, hash);
        await waitFor(async () => (await page.getByTestId('settings-overlay').getAttribute('data-section')) === section || null, {
          what: `the settings section ${section}`,
        });
        // the page's own reads of the host come a moment later
        await page.waitForTimeout(600);
        await visit(hash, section, tab);
      }
    }
  }

  /**
   * A mistyped folder first: the chooser says so (`missing` matches its words) and keeps the
   * path; then the project "myapp" under ~/code is chosen. `openDrawer` first opens the drawer
   * that holds the sidebar's button.
   */
  async function addProject(page, host, problems, { label = '', missing, openDrawer }) {
    if (openDrawer) await page.getByTestId('drawer-toggle').click();
    await page.getByTestId('sidebar-add-project').click();
    const chooser = page.getByTestId('folder-chooser');
    const path = page.getByTestId('folder-chooser-path');
    await path.waitFor();
    await path.fill(`${host.home}/cdoe/`);
    await path.press('Enter');
    await waitFor(async () => missing.test(await chooser.innerText()), { what: `the missing folder said in ${language}` });
    problems.push(...(await faults(page, at(label, 'folder chooser, missing folder'))));
    await path.fill(`${host.home}/code/`);
    await chooser.getByTestId('folder-chooser-entry').filter({ hasText: 'myapp/' }).click();
    await waitFor(async () => (await path.inputValue()) === `${host.home}/code/myapp/`, { what: 'the project folder opened' });
    await page.getByTestId('folder-chooser-choose').click();
    await chooser.waitFor({ state: 'detached' });
    await page.getByText('myapp').first().waitFor();
    problems.push(...(await faults(page, at(label, 'project added'))));
  }

  /** The first chat: `greeting` sent, the stand-in's echo of it shown. */
  async function firstChat(page, problems, { label = '', greeting, shotName }) {
    await page.getByTestId('composer-input').fill(greeting);
    await page.getByTestId('composer-input').press('Enter');
    await page.getByText(`You said: ${greeting}`).first().waitFor({ timeout: 30_000 });
    problems.push(...(await faults(page, at(label, 'first chat'))));
    await snap(page, shotName);
  }

  /** The doctor, and back to the chat. */
  async function doctor(page, problems, { label = '', shotName }) {
    await page.evaluate(() => {
      window.location.hash = '#/doctor';
    });
    await page.getByTestId('doctor-summary').waitFor({ timeout: 20_000 });
    problems.push(...(await faults(page, at(label, 'doctor'))));
    await snap(page, shotName);
    await page.evaluate(() => {
      window.location.hash = '#/';
    });
  }

  /** The command palette, opened from the keyboard in the composer. */
  async function openPalette(page, problems, { label = '' } = {}) {
    await page.getByTestId('composer-input').focus();
    await page.keyboard.press('Control+k');
    await page.getByTestId('command-palette').waitFor();
    problems.push(...(await faults(page, at(label, 'command palette'))));
  }

  /** The tour's card stands inside a window `width` wide. */
  async function tourCardInside(tour, problems, width, where) {
    const card = await tour.boundingBox();
    if (card.x < 0 || card.x + card.width > width) problems.push(`${where}: the card spans ${Math.round(card.x)}…${Math.round(card.x + card.width)} px`);
  }

  /**
   * Seeds a trusted git project "demo" with a changed file and one chat `id` titled `title`
   * whose stored turns are `greeting` and the agent's `answer`, for the panels beside the chat.
   */
  const seedChat = ({ id, title, agentSessionId, greeting, answer }) => (h) => {
    seedingRepo([chat(id, title, { agentSessionId })])(h);
    writeFileSync(join(h.base, 'demo', 'README.md'), '# demo\nchanged\n');
    const messages = [
      { id: 'u1', role: 'user', content: greeting, thought: null, createdAt: NOW, isError: false },
      { id: 'a1', role: 'assistant', content: answer, thought: null, createdAt: NOW, isError: false },
    ];
    mkdirSync(join(h.dataRoot, 'sessions', id), { recursive: true });
    writeFileSync(join(h.dataRoot, 'sessions', id, 'messages.json'), JSON.stringify(messages));
  };

  /** Opens the chat `id` (its `answer` shown) from the drawer of a phone-sized page. */
  async function openChat(page, { id, answer }, timeout) {
    await page.getByTestId('drawer-toggle').click();
    await page.locator(`.session-row[data-session-id="${id}"] .session-item`).click();
    await page.getByText(answer).first().waitFor(timeout ? { timeout } : undefined);
  }

  /**
   * On a phone-sized page: the chat `seeded` (as `seedChat` seeded it), each panel beside it in
   * turn (and the git panel's worktrees tab), each closed by Escape, and the attach chooser.
   */
  async function panels(page, problems, seeded) {
    await openChat(page, seeded);
    for (const toggle of ['side-toggle', 'git-toggle', 'evidence-toggle']) {
      await page.getByTestId(toggle).click();
      await page.waitForTimeout(800);
      problems.push(...(await faults(page, toggle)));
      await snap(page, toggle);
      if (toggle === 'git-toggle') {
        // the worktrees tab: compare and prune
        await page.getByTestId('git-panel').getByRole('tab').nth(2).click();
        await page.getByTestId('git-worktrees').waitFor();
        await page.waitForTimeout(800);
        problems.push(...(await faults(page, 'git worktrees')));
        await snap(page, 'git-worktrees');
      }
      await page.keyboard.press('Escape');
      await waitFor(async () => (await page.getByTestId(toggle).getAttribute('aria-expanded')) === 'false' || null, { what: `Escape closes ${toggle}` });
    }
    await page.getByTestId('attach-button').click();
    const attach = page.getByRole('dialog').filter({ has: page.getByTestId('file-chooser-choose') });
    await attach.waitFor();
    problems.push(...(await faults(page, 'attach chooser')));
    await page.keyboard.press('Escape');
    await attach.waitFor({ state: 'detached' });
  }

  /**
   * Starts the mirror (`invoke` of a page of the host whose mirror serves its own page) and opens
   * the chat `seeded` on a phone through its link, looked at after `settle` ms. Answers the
   * phone's page and its browser context, which the caller closes.
   */
  async function mirrorChat(invoke, problems, seeded, settle) {
    const started = await invoke('mirror_start');
    const context = await browser.newContext({ viewport: PHONE, locale });
    try {
      const phone = await context.newPage();
      await phone.goto(`http://127.0.0.1:${started.localPort}/t/${started.token}/`);
      await openChat(phone, seeded, 20_000);
      await phone.waitForTimeout(settle);
      problems.push(...(await faults(phone, 'mirror chat')));
      await snap(phone, 'mirror-chat');
      return { phone, context };
    } catch (e) {
      await context.close();
      throw e;
    }
  }

  /**
   * Starts the mirror from its settings page as a user would, lets its links write, and opens the
   * link on a phone-sized page (`viewport`, a phone's by default); answers the phone's page, its
   * browser context and the link. `look` says what is wrong with a screen; `beforeOpen(phone)` is
   * run on the new page before it opens the link (to route its sockets, say).
   */
  async function phoneThroughMirror(page, invoke, problems, look, { viewport = PHONE, beforeOpen } = {}) {
    await page.evaluate(() => (window.location.hash = '#/settings/remote_im/mirror'));
    await page.getByTestId('mirror-start').click();
    const link = await waitFor(async () => ((await page.getByTestId('mirror-link').count()) ? page.getByTestId('mirror-link').innerText() : null), {
      ms: 15_000,
      what: 'the mirror link',
    });
    await page.getByTestId('mirror-write-access').click();
    await waitFor(async () => (await invoke('mirror_status')).readOnly === false || null, { what: 'write access' });
    problems.push(...(await look(page, 'mirror settings')));
    await snap(page, 'mirror-settings');
    await page.keyboard.press('Escape');
    const context = await browser.newContext({ viewport, locale, isMobile: true, hasTouch: true });
    const phone = await context.newPage();
    await beforeOpen?.(phone);
    const url = link.startsWith('http') ? link : `http://${link}`;
    await phone.goto(url);
    return { phone, context, link: url };
  }

  /**
   * A chat with the SDK agent on the page `p`, `where` naming it: `greeting` answered by a
   * streamed reply, a tool card, a plan, a permission answered by the button `allow` names (in
   * reach inside the window), and a long turn stopped. `look` says what is wrong with a screen;
   * `atPermission(bar)` and `whileRunning()` look further where a check asks.
   */
  async function sdkRoad(p, problems, { where, greeting, allow: allowName, look, atPermission, whileRunning }) {
    const chat = p.getByTestId('chat');
    const send = async (text) => {
      await p.getByTestId('composer-input').fill(text);
      await p.getByTestId('composer-input').press('Enter');
    };
    // each turn's reply under its own message (a count over the chat reads only the rows mounted)
    const reply = (prompt, text, what, also = async () => true) =>
      waitFor(async () => ((await repliedTo(p, prompt, text)) && (await also())) || null, { ms: 30_000, what: `${where}: ${what}` });
    const idle = () => p.getByTestId('stop-button').waitFor({ state: 'detached', timeout: 30_000 });
    await send(greeting);
    await reply(greeting, 'Hello from the SDK agent', 'the streamed reply');
    await idle();
    problems.push(...(await look(p, `${where} reply`)));
    await snap(p, `${where}-reply`);
    await send('use a tool');
    await reply('use a tool', 'Read the file', 'the tool card', async () => (await chat.getByTestId('tool-card').count()) > 0);
    await idle();
    problems.push(...(await look(p, `${where} tool card`)));
    await snap(p, `${where}-tool`);
    await send('make a plan');
    await reply('make a plan', 'Plan made', 'the plan');
    await idle();
    problems.push(...(await look(p, `${where} plan`)));
    await snap(p, `${where}-plan`);
    await send('ask permission');
    const bar = p.getByTestId('permission-bar');
    await bar.waitFor({ timeout: 30_000 });
    problems.push(...(await look(p, `${where} permission`)));
    await atPermission?.(bar);
    await snap(p, `${where}-permission`);
    const allow = bar.getByRole('button', { name: allowName, exact: true });
    // the answer is in reach: inside the window, not under another control
    const box = await allow.boundingBox();
    const size = p.viewportSize();
    if (!box || box.x < 0 || box.y < 0 || box.x + box.width > size.width || box.y + box.height > size.height) problems.push(`${where}: the permission answer out of the window`);
    await allow.click({ trial: true });
    await allow.click();
    await reply('ask permission', 'Permission granted', 'the granted permission');
    await idle();
    // the plan bar left with its turn: a link that keeps no plan bar says nothing of it
    for (const text of await p.getByTestId('toast').allInnerTexts())
      if (/UNSUPPORTED|[a-z]+_[a-z_]+/.test(text)) problems.push(`${where}: a toast names a code or a command: ${JSON.stringify(text)}`);
    await send('wait for me');
    await reply('wait for me', 'Working on it', 'the long turn');
    problems.push(...(await look(p, `${where} running turn`)));
    await snap(p, `${where}-running`);
    await whileRunning?.();
    await p.getByTestId('stop-button').click();
    await idle();
    await p.waitForTimeout(500);
    problems.push(...(await look(p, `${where} stopped`)));
    await snap(p, `${where}-stopped`);
  }

  /**
   * A provider of the user's own (the local `provider`), added from its settings page: first
   * under the ID `typedId`, which the form refuses beside its Save button in words `refused`
   * matches, keeping what was typed; then under `id`, saved and tested. `look` says what is
   * wrong with a screen; Settings is closed at the end.
   */
  async function addProvider(page, problems, { label, look, provider, typedId, id, refused: words }) {
    await page.evaluate(() => (window.location.hash = '#/settings/account/providers'));
    await page.getByTestId('providers-section').waitFor();
    await page.getByTestId('providers-add').click();
    await page.getByTestId('provider-form-id').waitFor();
    problems.push(...(await look(page, `${label} provider form`)));
    await snap(page, `${label}-provider-form`);
    await page.getByTestId('provider-form-id').fill(typedId);
    await page.getByTestId('provider-form-name').fill(typedId);
    await page.getByTestId('provider-form-baseUrl').fill(provider.base);
    await page.getByTestId('provider-form-apiKey').fill('sk-e2e');
    await page.getByTestId('provider-form-model').fill('fake-model');
    await page.getByTestId('provider-form-save').click();
    const refused = page.getByTestId('provider-form-refused');
    await refused.waitFor({ timeout: 10_000 });
    const said = await refused.innerText();
    if (!words.test(said)) problems.push(`${label} provider refused: ${JSON.stringify(said)}`);
    if (!(await refused.isVisible()) || !(await refused.evaluate((el) => el.getBoundingClientRect().width > 0))) problems.push(`${label} provider refused: not shown`);
    if ((await page.getByTestId('provider-form-baseUrl').inputValue()) !== provider.base) problems.push(`${label} provider refused: the typed address lost`);
    problems.push(...(await look(page, `${label} provider refused`)));
    await snap(page, `${label}-provider-refused`);
    await page.getByTestId('provider-form-id').fill(id);
    await page.getByTestId('provider-form-save').click();
    await page.getByTestId(`provider-test-${id}`).click();
    await page.getByTestId(`provider-note-${id}`).waitFor();
    await page.waitForTimeout(500);
    problems.push(...(await look(page, `${label} provider added and tested`)));
    await snap(page, `${label}-provider`);
    await page.keyboard.press('Escape');
    await page.getByTestId('settings-overlay').waitFor({ state: 'detached' });
  }

  /**
   * The English texts of the catalogue that a file the page wrote (`text`) holds whole on a line
   * or between its " · ", heading marks aside.
   */
  const tellsIn = (text) => [
    ...new Set(text.split('\n').flatMap((line) => line.split(' · ')).map((part) => part.replace(/^[#>*_\s-]+|[*_\s]+$/g, '')).filter((part) => tells.includes(part))),
  ];

  /**
   * What a screen reader hears wrong in `scope` (a locator) through the accessibility tree: a
   * control, menu or dialog without a name, a name that is only an icon's glyph, English that the
   * catalogue says in its own words, a raw code (a key of the catalogue, a code in small letters
   * with - or _), and in a language written in another script (`script`) a name with none of its
   * letters unless it is one of `theirs` (names, the agent's words). Each said with `where`.
   */
  async function nameFaults(scope, where, theirs = []) {
    const tree = await scope.ariaSnapshot();
    const own = script ? new RegExp(`[${script}]`) : null;
    const bad = { unnamed: [], glyph: [], english: [], code: [], foreign: [] };
    for (const line of tree.split('\n')) {
      const m = /^\s*- ([a-z]+)(?: "((?:[^"\\]|\\.)*)")?/.exec(line);
      if (!m || !NAMED_ROLES.includes(m[1])) continue;
      const role = m[1];
      const name = (m[2] ?? '').replace(/\\"/g, '"').trim();
      if (!name) {
        // an option or a text field may be named by its text after the colon
        const text = /:\s*(.+)$/.exec(line)?.[1]?.trim();
        if (!(['option', 'textbox'].includes(role) && text)) bad.unnamed.push(`${role}${text ? ` (${text.slice(0, 30)})` : ''}`);
        continue;
      }
      // a folder's or a file's path is the user's own
      if (/[/\\]/.test(name) || theirs.some((said) => name === said || name.includes(said))) continue;
      // an arrow or a mark read out before or after the words ("▸ Terminal")
      if (!/[\p{L}\p{N}]/u.test(name) || /^[^\p{L}\p{N}\p{Ps}\s]\s|\s[^\p{L}\p{N}\p{Pe}\s.…。]$/u.test(name)) bad.glyph.push(`${role} "${name}"`);
      else if (tells.includes(name)) bad.english.push(`${role} "${name}"`);
      else if (/^[a-z][a-z0-9]*([._-][a-z0-9]+)+$/.test(name)) bad.code.push(`${role} "${name}"`);
      else if (own && !own.test(name) && /[A-Za-z]{3,}/.test(name)) bad.foreign.push(`${role} "${name}"`);
    }
    const found = [];
    if (bad.unnamed.length) found.push(`${where}: no name for ${JSON.stringify([...new Set(bad.unnamed)])}`);
    if (bad.glyph.length) found.push(`${where}: named only by a glyph or with one read out beside its words ${JSON.stringify([...new Set(bad.glyph)])}`);
    if (bad.english.length) found.push(`${where}: named in English ${JSON.stringify([...new Set(bad.english)])}`);
    if (bad.code.length) found.push(`${where}: named by a code ${JSON.stringify([...new Set(bad.code)])}`);
    if (bad.foreign.length) found.push(`${where}: named without ${language} ${JSON.stringify([...new Set(bad.foreign)])}`);
    return found;
  }

  const words = wordsOf(lang);
  /**
   * The steps of a walk on `page` that go on past a failed one: a failure is one of `problems`,
   * said with `label`, and a screenshot shows where it stood.
   */
  const stepsOn = (page, label, problems) => async (name, fn) => {
    try {
      await fn();
    } catch (e) {
      await snap(page, `${label}-failed-${name.replace(/\W+/g, '-')}`);
      problems.push(`${label} ${name}: ${e.message.split('\n')[0]}`);
    }
  };
  /** The row of the chat `id` in the sidebar. */
  const chatRow = (page, id) => page.locator(`.session-row[data-session-id="${id}"]`);
  /** Opens the menu of the chat `id`, its row in sight, and answers the menu. */
  async function chatMenu(page, id) {
    const row = chatRow(page, id);
    await row.hover();
    await row.getByRole('button', { name: words['sidebar.sessionMenu'] }).click();
    const menu = page.locator('.session-menu');
    await menu.waitFor();
    return menu;
  }

  /**
   * Opens a terminal tab on `page`, waits for its shell's prompt and types `line` with Enter, as a
   * user does right after opening it: answers whether the shell wrote `answer` back in time.
   */
  async function echoInNewTerminal(page, line, answer) {
    await page.getByTestId('terminal-new').click();
    const screen = page.getByTestId('terminal-screen');
    await screen.locator('.xterm-rows').waitFor();
    const shown = () => screen.locator('.xterm-rows').innerText();
    await waitFor(async () => (await shown()).trim().length > 0, { ms: 30_000, what: 'the shell prompt' });
    await page.keyboard.type(line);
    await page.keyboard.press('Enter');
    return waitFor(async () => (await shown()).includes(answer), { what: 'the typed line answered by the shell' }).then(
      () => true,
      () => false,
    );
  }

  return { faults, closerLook, tellsIn, snap, visitSettings, addProvider, addProject, firstChat, doctor, openPalette, tourCardInside, seedChat, panels, mirrorChat, phoneThroughMirror, sdkRoad, echoInNewTerminal, chatRow, chatMenu, stepsOn, nameFaults };
}
