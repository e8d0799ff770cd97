// The suites' one wait for a state that comes later (a deferred render, a promise settling): polls
// until `check` stops throwing, with a limit a loaded two-core machine meets. Vitest's own default
// limit (1 s) is not: a lazily loaded module alone can take longer there.
import { vi } from 'vitest';

export const EVENTUALLY_MS = 15_000;

export function eventually<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: EVENTUALLY_MS, interval: 10 });
}
