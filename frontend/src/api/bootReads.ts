/**
 * The host's answers the workbench needs before it shows anything (the settings, the project and
 * chat lists), asked for as soon as the entry module runs: beside the workbench's chunk, the set-up
 * check and the shown chat's last rows, instead of one after the other once each part has mounted.
 * A part that mounts while an answer is fresh uses it (and, once it has come, starts from it in
 * its first render); later reads always ask the host.
 */
import { hasHost } from '../host';
import { projectsList, sessionsList } from './session';
import { settingsGet } from './settings';

export type BootReadName = 'settings' | 'projects' | 'sessions';

type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

export interface BootRead<T> {
  answer: Promise<T>;
  /** The answer once it has come (null before). */
  settled(): Outcome | null;
}

/** Past a few seconds (a set-up screen came first, a window stood hidden) the lists may have moved on. */
export const BOOT_READ_FRESH_MS = 3000;

const held = new Map<BootReadName, { at: number; read: BootRead<unknown> }>();

function hold<T>(name: BootReadName, answer: Promise<T>, now: number): void {
  let outcome: Outcome | null = null;
  answer.then(
    (value) => void (outcome = { ok: true, value }),
    (error: unknown) => void (outcome = { ok: false, error }),
  );
  held.set(name, { at: now, read: { answer, settled: () => outcome } });
}

/** Starts the reads (with the host's commands, or with `reads` in tests). */
export function startBootReads(reads?: Record<BootReadName, () => Promise<unknown>>, now: number = Date.now()): void {
  if (!reads && !hasHost()) return;
  const r = reads ?? {
    settings: settingsGet,
    projects: projectsList,
    sessions: sessionsList,
  };
  for (const name of Object.keys(r) as BootReadName[]) hold(name, r[name](), now);
}

/**
 * The read started at boot, while it is fresh. Every part that asks in that time gets the same
 * answer (a component asked twice while it mounts sees one answer).
 */
export function bootRead<T>(name: BootReadName, now: number = Date.now()): BootRead<T> | null {
  const h = held.get(name);
  if (!h) return null;
  if (now - h.at > BOOT_READ_FRESH_MS) {
    held.delete(name);
    return null;
  }
  return h.read as BootRead<T>;
}

/** The answer of a read started at boot when it has already come, else null. */
export function bootAnswered<T>(name: BootReadName, now: number = Date.now()): { value: T } | null {
  const s = bootRead<T>(name, now)?.settled();
  return s?.ok ? { value: s.value as T } : null;
}

/** Settles once every read started at boot has its answer (or failure). */
export function bootReadsSettled(): Promise<void> {
  return Promise.allSettled([...held.values()].map((h) => h.read.answer)).then(() => undefined);
}

/** Forgets the reads: what they answered no longer holds (the set-up screen came first). */
export function dropBootReads(): void {
  held.clear();
}
