import { invoke, listen } from '../host';

export interface PtySpawnResult {
  sessionId: string;
  shell: string;
  cwd: string;
  cols: number;
  rows: number;
}

export interface TerminalSink {
  data(text: string): void;
  exit(code: number | null): void;
}

export function spawnTerminal(input: { projectPath: string | null; sshAlias: string | null; cols: number; rows: number }) {
  return invoke<PtySpawnResult>('terminal_pty_spawn', input);
}
export const writeTerminal = (sessionId: string, data: string) => invoke<null>('terminal_pty_write', { sessionId, data });
export const resizeTerminal = (sessionId: string, cols: number, rows: number) =>
  invoke<null>('terminal_pty_resize', { sessionId, cols, rows });
export const killTerminal = (sessionId: string) => invoke<null>('terminal_pty_kill', { sessionId });

type Pending = { data: string[]; exit?: number | null };

/**
 * Routes "terminal://data" and "terminal://exit" to the tab of their session. Output can arrive
 * before the spawn answers with the id, so events of an unknown id are held until its tab attaches.
 */
export class TerminalRouter {
  private sinks = new Map<string, TerminalSink>();
  private pending = new Map<string, Pending>();
  private stops: Array<() => void> = [];

  start() {
    this.stops.push(
      listen<{ sessionId: string; data: string }>('terminal://data', (p) => {
        const sink = this.sinks.get(p.sessionId);
        if (sink) sink.data(p.data);
        else this.hold(p.sessionId).data.push(p.data);
      }),
      listen<{ sessionId: string; code: number | null }>('terminal://exit', (p) => {
        const sink = this.sinks.get(p.sessionId);
        if (sink) sink.exit(p.code ?? null);
        else this.hold(p.sessionId).exit = p.code ?? null;
      }),
    );
  }

  stop() {
    this.stops.forEach((s) => s());
    this.stops = [];
  }

  attach(sessionId: string, sink: TerminalSink) {
    this.sinks.set(sessionId, sink);
    const held = this.pending.get(sessionId);
    this.pending.delete(sessionId);
    if (!held) return;
    held.data.forEach((d) => sink.data(d));
    if (held.exit !== undefined) sink.exit(held.exit);
  }

  detach(sessionId: string) {
    this.sinks.delete(sessionId);
  }

  private hold(sessionId: string): Pending {
    let held = this.pending.get(sessionId);
    if (!held) {
      held = { data: [] };
      this.pending.set(sessionId, held);
    }
    return held;
  }
}
