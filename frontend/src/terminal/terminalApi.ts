import { listen } from '../host';
import { killTerminal, resizeTerminal, writeTerminal } from '../api/terminal';
import { errorText } from '../host/errors';

export interface TerminalSink {
  data(text: string): void;
  exit(code: number | null): void;
}

/** Whether a call failed because the host has no such session (its shell ended, or the host restarted). */
export function isGoneSession(error: unknown): boolean {
  return errorText(error).startsWith('pty session not found');
}

// What a tab shows again when the panel comes back (the workbench unmounts it on other pages).
const REPLAY_LIMIT = 512 * 1024;

/**
 * Routes "terminal://data" and "terminal://exit" to the tab of their session. Output can arrive
 * before the spawn answers with the id, and a tab's screen is drawn anew when the panel comes
 * back, so each session's recent output is kept and replayed to a fresh screen.
 */
export class TerminalRouter {
  private sinks = new Map<string, TerminalSink>();
  private replay = new Map<string, { data: string[]; bytes: number; exit?: number | null }>();
  private stops: Array<() => void> = [];

  start() {
    if (this.stops.length) return;
    this.stops.push(
      listen('terminal://data', (p) => {
        this.remember(p.sessionId).data.push(p.data);
        this.trim(p.sessionId, p.data.length);
        this.sinks.get(p.sessionId)?.data(p.data);
      }),
      listen('terminal://exit', (p) => {
        this.remember(p.sessionId).exit = p.code ?? null;
        this.sinks.get(p.sessionId)?.exit(p.code ?? null);
      }),
    );
  }

  stop() {
    this.stops.forEach((s) => s());
    this.stops = [];
  }

  /** Connects a tab's new screen, which first gets what the session printed so far. */
  attach(sessionId: string, sink: TerminalSink) {
    this.sinks.set(sessionId, sink);
    const seen = this.replay.get(sessionId);
    if (!seen) return;
    seen.data.forEach((d) => sink.data(d));
    if (seen.exit !== undefined) sink.exit(seen.exit);
  }

  /**
   * A session the host no longer has (a host restarted since the tab opened): the tab hears that
   * its shell ended, as when a shell exits, unless an exit came already.
   */
  lost(sessionId: string) {
    const seen = this.remember(sessionId);
    if (seen.exit !== undefined) return;
    seen.exit = null;
    this.sinks.get(sessionId)?.exit(null);
  }

  /** Asks the host whether each session still exists; those it has not are `lost`. */
  recheck(sessionIds: string[]) {
    for (const id of sessionIds) {
      if (this.replay.get(id)?.exit !== undefined) continue;
      void writeTerminal(id, '').catch((error) => {
        if (isGoneSession(error)) this.lost(id);
      });
    }
  }

  detach(sessionId: string) {
    this.sinks.delete(sessionId);
  }

  forget(sessionId: string) {
    this.sinks.delete(sessionId);
    this.replay.delete(sessionId);
  }

  private remember(sessionId: string) {
    let seen = this.replay.get(sessionId);
    if (!seen) {
      seen = { data: [], bytes: 0 };
      this.replay.set(sessionId, seen);
    }
    return seen;
  }

  private trim(sessionId: string, added: number) {
    const seen = this.remember(sessionId);
    seen.bytes += added;
    while (seen.bytes > REPLAY_LIMIT && seen.data.length > 1) seen.bytes -= seen.data.shift()?.length ?? 0;
  }
}

/**
 * Calls `send` one at a time: the host may run two calls that are on their way at once in either
 * order, so what is given while a call is out is folded (`fold`) into the one made after it.
 */
function oneAtATime<T>(send: (value: T) => Promise<unknown>, fold: (queued: T, next: T) => T, failed: (error: unknown) => void) {
  let queued: { value: T } | null = null;
  let out = false;
  const next = () => {
    if (out || !queued) return;
    const { value } = queued;
    queued = null;
    out = true;
    void send(value)
      .catch(failed)
      .finally(() => {
        out = false;
        next();
      });
  };
  return (value: T) => {
    queued = { value: queued ? fold(queued.value, value) : value };
    next();
  };
}

/**
 * A tab's keys and sizes for its shell: keys typed while a write is on its way go in the next
 * write, in the order typed; of the sizes asked for meanwhile only the last is sent.
 */
export function shellLink(sessionId: string, failed: (error: unknown) => void) {
  return {
    write: oneAtATime<string>((data) => writeTerminal(sessionId, data), (a, b) => a + b, failed),
    resize: oneAtATime<{ cols: number; rows: number }>(({ cols, rows }) => resizeTerminal(sessionId, cols, rows), (_, b) => b, failed),
  };
}

/** The terminal tabs of this page: they outlive the panel, which other pages unmount. */
export interface TabRecord {
  key: number;
  sessionId: string | null;
  title: string;
  sshAlias?: string | null;
  exitCode?: number | null;
  error?: string;
}
export const terminalState = { tabs: [] as TabRecord[], active: null as number | null, nextKey: 1, router: new TerminalRouter() };

let unloadHooked = false;
/** Ends the page's terminals with the page itself (a reload starts without them). */
export function endTerminalsWithPage() {
  if (unloadHooked) return;
  unloadHooked = true;
  window.addEventListener('pagehide', () => {
    terminalState.tabs.forEach((tab) => tab.sessionId && void killTerminal(tab.sessionId).catch(() => undefined));
  });
}
