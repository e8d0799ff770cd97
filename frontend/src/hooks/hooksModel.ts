import { errorText } from '../host/errors';
import type { HookEntry } from '../host/contract';

/** The time-out field's text as whole seconds between 1 and 60 (5 when not a number). */
export function timeoutFromText(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(n)) return 5;
  return Math.min(60, Math.max(1, n));
}

/** The JSON input's problem, or null when it is blank or one JSON value. */
export function stdinProblem(text: string): string | null {
  if (text.trim() === '') return null;
  try {
    JSON.parse(text);
    return null;
  } catch (e: unknown) {
    return errorText(e);
  }
}

/** The scripts that can be tried: files, not folders. */
export function triable(hooks: readonly HookEntry[]): HookEntry[] {
  return hooks.filter((h) => h.kind === 'file');
}
