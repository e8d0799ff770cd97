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

/** False in the first render of the calling component, true once the frame after it has painted. */
export function usePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => afterPaint(() => setPainted(true)), []);
  return painted;
}
