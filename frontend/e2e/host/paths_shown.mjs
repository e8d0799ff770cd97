// Paths the page names in a line of its own ("Saved to …", "Removed …"), checked as a user reads
// them: the whole path, not one cut short by the line's box, a box that widened its menu or a
// window edge. The checks make such paths long whatever the run's TMPDIR, so that a short one
// does not hide what a deep one shows.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

// Below the check's folder: with the shortest TMPDIR a path below it passes 140 characters.
const DEEP = ['a-folder-as-deep-as-a-temporary-folder-can-be', 'with-one-more-level-of-long-names-below-it', 'and-one-last'];

/** A new folder below `base` whose paths are long wherever `base` lies. */
export function deepFolder(base, name = 'deep') {
  const dir = join(base, name, ...DEEP);
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * Waits until `scope` shows `text` (a line that names a whole path; `exact`: the whole of what an
 * element says), then checks that the line shows all of it: nothing cut by its own box or a box
 * around it, nothing past the window's edge.
 */
export async function shownWhole(scope, text, { exact = false, timeout = 30_000 } = {}) {
  const line = scope.getByText(text, { exact });
  await line.waitFor({ timeout });
  const cut = await line.evaluate((el) => {
    const box = el.getBoundingClientRect();
    // an inline box is cut only by a box around it
    const ownBox = getComputedStyle(el).display !== 'inline';
    if (ownBox && el.scrollWidth > el.clientWidth + 1) return `its box is ${el.clientWidth} px wide and the text ${el.scrollWidth} px`;
    if (box.left < -1 || box.right > window.innerWidth + 1) return `it runs from ${box.left} to ${box.right} px in a window ${window.innerWidth} px wide`;
    // a box around it cuts it only if it holds it: a fixed box escapes all of them, an absolute one
    // those up to the first positioned one
    let positionedOnly = false;
    for (let at = el; at && at !== document.body; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (at !== el && style.overflowX !== 'visible' && (!positionedOnly || style.position !== 'static')) {
        const room = at.getBoundingClientRect();
        if (box.left < room.left - 1 || box.right > room.right + 1)
          return `it runs from ${box.left} to ${box.right} px in a ${at.tagName.toLowerCase()}.${at.className} that shows ${room.left} to ${room.right} px`;
      }
      if (style.position === 'fixed') break;
      if (style.position !== 'static') positionedOnly = style.position === 'absolute';
    }
    return null;
  });
  if (cut) throw new Error(`"${text}" is not shown whole: ${cut}`);
}
