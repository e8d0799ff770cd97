// What the checks read of a virtual list's rows in the page.

/**
 * The mounted rows of the list `list` (a selector) once they have stood still: the same rows, the
 * same scroll offset and the same gaps for `frames` frames in a row (rows mounted by turns, each
 * measured in the frame that lays it out, and the view held on its row while they are), or what
 * they are after `ms`. Answers the gaps and overlaps between rows next to each other, in pixels to
 * a hundredth (none when each row starts where the one above ends, at its measured height), how
 * many rows there are, the scroll offset, and whether they stood still.
 */
export function settledRows(page, list, { frames = 6, ms = 15_000 } = {}) {
  return page.evaluate(
    ({ list, frames, ms }) =>
      new Promise((done) => {
        const started = performance.now();
        let last = '';
        let same = 0;
        const look = () => {
          const box = document.querySelector(list);
          const rows = box ? [...box.querySelectorAll('.vrow')] : [];
          const boxes = rows.map((el) => el.getBoundingClientRect()).sort((a, b) => a.top - b.top);
          const gaps = boxes.slice(1).map((b, i) => Math.round((b.top - boxes[i].bottom) * 100) / 100).filter((gap) => gap !== 0);
          const top = box?.scrollTop ?? null;
          const now = JSON.stringify([top, rows.map((el) => el.dataset.vkey), gaps]);
          same = now === last ? same + 1 : 0;
          last = now;
          if (same >= frames || performance.now() - started > ms) done({ rows: rows.length, gaps, top, settled: same >= frames });
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    { list, frames, ms },
  );
}

/** The message rows of the chat's transcript the page has mounted, as [role, text] (the message's own text, not its thought). */
export const messageRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="transcript"] [data-testid="message"]')].map((m) => [
      [...m.classList].find((c) => c.startsWith('role-'))?.slice(5) ?? '',
      m.querySelector(':scope > .markdown, :scope > .pre')?.textContent ?? '',
    ]),
  );

/**
 * The chat's last exchange: the text of the user's last message and the reply shown under it (the
 * agent's rows after it, joined). The view follows the end once the user sent, so these rows are
 * mounted wherever the list's window lies; a count of a text in the whole chat is not, as rows
 * higher up leave the window while the new ones come.
 */
export async function lastExchange(page) {
  const shown = await messageRows(page);
  const user = shown.map(([role]) => role).lastIndexOf('user');
  const reply = shown
    .slice(user + 1)
    .filter(([role]) => role === 'assistant')
    .map(([, text]) => text)
    .join('');
  return { asked: user < 0 ? null : shown[user][1], reply };
}

/** Whether the user's last message holds `prompt` and its reply holds `text`. */
export async function repliedTo(page, prompt, text) {
  const { asked, reply } = await lastExchange(page);
  return (asked?.includes(prompt) && reply.includes(text)) || null;
}
