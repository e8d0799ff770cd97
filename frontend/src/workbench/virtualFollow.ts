import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export interface View {
  top: number;
  height: number;
}

interface Following {
  /** The list's height as this render has it. */
  total: number;
  /** A message link shown: the view stays on its row unless the user sent a message since. */
  focusKey: string | null | undefined;
  /** The list's first frame, its rows in the flow. */
  flowing: boolean;
  /** Whether the list has had its box (a view of its own) yet. */
  isPlaced: boolean;
  setView(update: (was: View | null) => View | null): void;
  /** Told of a scroll (the user's or the list's own) with the view it leads to. */
  moved(el: HTMLDivElement, next: View): void;
}

/**
 * Has the view follow the end while the user is at the bottom, and tells the scrolls that leave it.
 * `stickRef` is whether the view follows the end now; it is the caller's, since what measures rows
 * in the commit reads it before these effects run.
 */
export function useFollowEnd(scrollerRef: RefObject<HTMLDivElement | null>, stickRef: RefObject<boolean>, { total, focusKey, flowing, isPlaced, setView, moved }: Following) {
  // the end is followed though a message link is shown (the user sent a message since)
  const chase = useRef(false);
  const [away, setAway] = useState(false);
  // Where the list last put the view or was told it scrolled to. A view found elsewhere was moved
  // by the user (a drag of the scroll bar), and the browser tells that scroll only in its next
  // frame: rows that change before then must not follow the end or hold a row over it.
  const known = useRef(0);
  const put = (el: HTMLDivElement, top: number) => {
    el.scrollTop = top;
    known.current = el.scrollTop;
  };
  const at = (el: HTMLDivElement): View => ({ top: el.scrollTop, height: el.clientHeight });
  const same = (el: HTMLDivElement) => (v: View | null) => (v?.height === el.clientHeight && v.top === el.scrollTop ? v : at(el));

  const onScroll = () => {
    const el = scrollerRef.current;
    if (!el) return;
    known.current = el.scrollTop;
    stickRef.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    if (!stickRef.current) chase.current = false;
    setAway(!stickRef.current);
    moved(el, at(el));
  };
  /** Takes a scroll of the user's not told yet, as its event will; true when there was one. */
  const told = useRef<(el: HTMLDivElement) => boolean>(() => false);
  // before the effects below and the caller's, which read it
  useLayoutEffect(() => {
    told.current = (el) => {
      if (Math.abs(el.scrollTop - known.current) < 1) return false;
      onScroll();
      return true;
    };
  });

  // A list that follows the end keeps following it when its box shrinks or grows (the composer
  // grows, the queue panel opens, the window is resized).
  useEffect(() => {
    const el = scrollerRef.current;
    if (!el) return;
    const box = new ResizeObserver(() => {
      told.current(el);
      if (stickRef.current) put(el, el.scrollHeight);
      setView(same(el));
    });
    box.observe(el);
    return () => box.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const el = scrollerRef.current;
    if (!el) return;
    if (focusKey && !chase.current) return;
    // A placed view that does not follow the end stays where it is when the list grows or
    // shrinks (a scroll the browser makes is told by its event): reading it here would lay out,
    // in this commit, the rows it mounts.
    if (!stickRef.current && isPlaced && !flowing) return;
    told.current(el);
    if (stickRef.current) put(el, el.scrollHeight);
    // the first frame's rows are those of the view it opens on
    if (flowing) return;
    setView(same(el));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [total, focusKey, flowing, isPlaced]);

  /**
   * Takes the view to the end, wherever the user had scrolled or a message link had put it, and
   * has it follow the end again until the user scrolls away.
   */
  const toEnd = (el: HTMLDivElement) => {
    stickRef.current = true;
    chase.current = true;
    put(el, el.scrollHeight);
    setAway(false);
    setView(() => at(el));
  };
  return { chaseRef: chase, away, knownRef: known, put, onScroll, toldRef: told, toEnd };
}
