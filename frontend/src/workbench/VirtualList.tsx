import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';

interface Props<T> {
  items: T[];
  keyOf(item: T): string;
  render(item: T): ReactNode;
  estimate: number;
  /** Scroll so that this key is in view (a message link). */
  focusKey?: string | null;
  className?: string;
  testId?: string;
  /** Label of the button that returns to the end once the user scrolled away from it. */
  jumpLabel?: string;
}

const OVERSCAN_PX = 800;

/**
 * A list that mounts only the rows near the viewport. Row heights are measured once shown and
 * estimated before; the view follows the end while the user is at the bottom.
 */
export function VirtualList<T>({ items, keyOf, render, estimate, focusKey, className, testId, jumpLabel }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [heights, setHeights] = useState(() => new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 800 });
  const stick = useRef(true);
  const [away, setAway] = useState(false);
  const observer = useRef<ResizeObserver | null>(null);

  const offsets = useMemo(() => {
    const out = new Array<number>(items.length + 1);
    out[0] = 0;
    for (let i = 0; i < items.length; i += 1) out[i + 1] = out[i]! + (heights.get(keyOf(items[i]!)) ?? estimate);
    return out;
  }, [items, keyOf, estimate, heights]);
  const total = offsets[items.length]!;

  const first = Math.max(0, upperBound(offsets, view.top - OVERSCAN_PX) - 1);
  const last = Math.min(items.length, upperBound(offsets, view.top + view.height + OVERSCAN_PX));

  useEffect(() => {
    observer.current = new ResizeObserver((entries) => {
      const measured: [string, number][] = [];
      for (const entry of entries) {
        const key = (entry.target as HTMLElement).dataset.vkey;
        const h = Math.ceil(entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight);
        if (key && h > 0) measured.push([key, h]);
      }
      setHeights((before) => {
        if (measured.every(([k, h]) => before.get(k) === h)) return before;
        const next = new Map(before);
        for (const [k, h] of measured) next.set(k, h);
        return next;
      });
    });
    return () => observer.current?.disconnect();
  }, []);

  const measure = useCallback((el: HTMLDivElement | null) => {
    if (!el) return;
    const seen = observer.current;
    seen?.observe(el);
    return () => seen?.unobserve(el);
  }, []);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    setAway(!stick.current);
    setView({ top: el.scrollTop, height: el.clientHeight });
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (focusKey) return;
    if (stick.current) el.scrollTop = el.scrollHeight;
    setView((v) => (v.height === el.clientHeight && v.top === el.scrollTop ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, [total, focusKey]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !focusKey) return;
    const index = items.findIndex((i) => keyOf(i) === focusKey);
    if (index < 0) return;
    stick.current = false;
    el.scrollTop = Math.max(0, offsets[index]! - el.clientHeight / 3);
    setView({ top: el.scrollTop, height: el.clientHeight });
    // offsets change as rows are measured; only the first arrival at the link counts
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusKey, items.length]);

  const rows = [];
  for (let i = first; i < last; i += 1) {
    const item = items[i]!;
    const key = keyOf(item);
    rows.push(
      <div key={key} data-vkey={key} ref={measure} className="vrow" style={{ transform: `translateY(${offsets[i]}px)` }}>
        {render(item)}
      </div>,
    );
  }

  return (
    <div ref={scroller} className={`vlist ${className ?? ''}`} onScroll={onScroll} data-testid={testId}>
      <div className="vlist-inner" style={{ height: total }}>
        {rows}
      </div>
      {away && jumpLabel && (
        <button
          type="button"
          className="jump-latest"
          onClick={() => {
            const el = scroller.current;
            if (el) el.scrollTop = el.scrollHeight;
          }}
        >
          {jumpLabel}
        </button>
      )}
    </div>
  );
}

/** The first index whose offset is above `value`. */
function upperBound(offsets: number[], value: number): number {
  let lo = 0;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid]! <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}
