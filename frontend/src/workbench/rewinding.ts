/**
 * The chats whose rewind the agent has not answered yet: the header says so while the dialog
 * that asked for it may be closed already.
 */
import { useEffect, useState } from 'react';
import { valueStore } from '../ui/externalStore';

const rewinding = valueStore<ReadonlyMap<string, number>>(new Map());

function shift(id: string, by: number): void {
  rewinding.set((before) => {
    const next = new Map(before);
    const n = (next.get(id) ?? 0) + by;
    if (n > 0) next.set(id, n);
    else next.delete(id);
    return next;
  });
}

/** `work`, with the chat marked as rewinding until it settles. */
export function whileRewinding<T>(id: string, work: Promise<T>): Promise<T> {
  shift(id, 1);
  return work.finally(() => shift(id, -1));
}

export function isRewinding(id: string | null): boolean {
  return id !== null && rewinding.get().has(id);
}

export function useRewinding(id: string | null): boolean {
  const [on, setOn] = useState(() => isRewinding(id));
  useEffect(() => {
    const update = () => setOn(isRewinding(id));
    update();
    return rewinding.subscribe(update);
  }, [id]);
  return on;
}
