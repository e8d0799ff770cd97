/** Work held back until the page has painted what it shows first. */
import { useEffect, useState } from 'react';

/**
 * Runs `f` once the next frame has painted (or soon, in a window that does not paint: hidden, or
 * a test's); answers a function that calls it off.
 */
export function afterPaint(f: () => void): () => void {
  let done = false;
  let timer = 0;
  const once = () => {
    if (done) return;
    done = true;
    f();
  };
  const frame = requestAnimationFrame(() => {
    timer = window.setTimeout(once);
  });
  const fallback = window.setTimeout(once, 200);
  return () => {
    done = true;
    cancelAnimationFrame(frame);
    window.clearTimeout(timer);
    window.clearTimeout(fallback);
  };
}

/**
 * The idle time a frame is taken to leave where the browser does not say (it has no idle
 * callbacks, or none came in time).
 */
export const ASSUMED_IDLE_MS = 6;

/**
 * Runs `f` in the page's idle time, when at least `needMs` of it are left before the next frame
 * is due, so that work no frame waits for (a part of a renderer loaded ahead, messages formatted
 * anew) never holds one up: while the page draws one frame after another that time is short or
 * none, and `f` waits for a longer one. After `waitMs` without one it runs after the next paint.
 * `f` is handed how much of the idle time is left. A browser without idle callbacks runs `f`
 * after the next paint, with ASSUMED_IDLE_MS. Answers a function that calls it off.
 */
export function whenIdle(f: (left: () => number) => void, needMs: number, waitMs = 1000): () => void {
  const idle = window.requestIdleCallback?.bind(window);
  const cancelIdle = window.cancelIdleCallback?.bind(window);
  const assumed = () => {
    const from = performance.now();
    f(() => Math.max(0, from + ASSUMED_IDLE_MS - performance.now()));
  };
  if (!idle || !cancelIdle) return afterPaint(assumed);
  let done = false;
  let lateStop = () => {};
  // an idle time too short is let go: a callback asked for within it waits for the next one
  const ask = (): number =>
    idle((deadline) => {
      if (done) return;
      if (deadline.timeRemaining() < needMs) return void (asked = ask());
      done = true;
      window.clearTimeout(late);
      f(() => deadline.timeRemaining());
    });
  let asked = ask();
  const late = window.setTimeout(() => {
    if (done) return;
    done = true;
    cancelIdle(asked);
    lateStop = afterPaint(assumed);
  }, waitMs);
  return () => {
    done = true;
    cancelIdle(asked);
    window.clearTimeout(late);
    lateStop();
  };
}

/**
 * Runs `f` once the page is calm: `frames` idle times in a row, one a frame, each with at least
 * `needMs` left (a frame with no such idle time starts the count again), or one idle time longer
 * than a frame (no frame is due); after `waitMs` without that, or where the browser has no idle
 * callbacks, it runs after a paint. Answers a function that calls it off.
 */
export function whenCalm(f: () => void, needMs: number, frames: number, waitMs: number): () => void {
  let stop = () => {};
  let done = false;
  const until = performance.now() + waitMs;
  let count = 0;
  let last = -Infinity;
  const run = () => {
    done = true;
    f();
  };
  const next = () => {
    stop = whenIdle(
      (left) => {
        const now = performance.now();
        // the wait's end (or a browser that does not say) runs it; so does a page drawing no frame
        if (left() < needMs || left() > FRAME_MS || now >= until) return run();
        count = now - last < FRAME_MS * 1.5 ? count + 1 : 1;
        last = now;
        if (count >= frames) return run();
        next();
      },
      needMs,
      Math.max(0, until - performance.now()),
    );
  };
  next();
  return () => {
    if (!done) stop();
    done = true;
  };
}

/** A frame's time at 60 frames a second. */
const FRAME_MS = 1000 / 60;

/** False in the first render of the calling component, true once the frame after it has painted. */
export function usePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterPaint(() => setPainted(true)), []);
  return painted;
}
