import { useEffect, useState } from 'react';
import { hostServes } from '../host';
import { errorText } from '../host/errors';
import { processBudgetSnapshot } from '../api/diagnostics';

export interface ProcessSnapshot {
  live: number;
  background: number;
  parked: number;
  maxConcurrent: number;
  liveSessionIds: string[];
  backgroundSessionIds: string[];
  parkedSessionIds: string[];
}

/**
 * The host's agent processes, read when the view opens: which sessions have a warm agent (none
 * known where the page cannot ask, which `asked` tells: nothing is then on its way).
 */
export function useAgentProcesses(): { snapshot: ProcessSnapshot | null; error: string | null; warm: string[]; asked: boolean } {
  const [state, setState] = useState<{ snapshot: ProcessSnapshot | null; error: string | null }>({ snapshot: null, error: null });
  const asked = hostServes('process_budget_snapshot');
  useEffect(() => {
    // a page that cannot ask (a phone through the mirror) shows the chats without their processes
    if (!asked) return;
    let alive = true;
    processBudgetSnapshot().then(
      (snapshot) => alive && setState({ snapshot, error: null }),
      (e: unknown) => alive && setState({ snapshot: null, error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [asked]);
  const s = state.snapshot;
  const warm = s ? [...(s.liveSessionIds ?? []), ...(s.backgroundSessionIds ?? []), ...(s.parkedSessionIds ?? [])] : [];
  return { ...state, warm, asked };
}
