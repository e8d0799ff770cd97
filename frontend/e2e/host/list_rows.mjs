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
