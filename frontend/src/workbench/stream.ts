/** One "session://stream" payload, as far as the workbench reads it. */
export interface StreamChunk {
  sessionId: string;
  messageId: string;
  text?: string;
  done?: boolean;
  kind?: string;
  thoughtPhase?: string | null;
  /** Where the text begins in the message's text (UTF-16 units), when the host tells it. */
  at?: number;
}

export type AssembledChunk = StreamChunk & { kind: string; text: string; done: boolean };

/** The flush period for the processor count the web view reports. */
export function flushPeriodMs(cores: number | undefined): number {
  const n = cores && cores > 0 ? cores : 1;
  const period = n <= 8 ? 104 : n <= 12 ? 88 : 60;
  return Math.max(8, period);
}

function keyOf(c: AssembledChunk): string {
  return `${c.sessionId}\u0000${c.messageId}\u0000${c.kind}`;
}

function normalise(c: StreamChunk): AssembledChunk {
  return { ...c, kind: c.kind || 'assistant', text: c.text ?? '', done: c.done === true };
}

function merge(older: AssembledChunk, newer: AssembledChunk): AssembledChunk {
  const phase = newer.thoughtPhase && newer.thoughtPhase !== 'none' ? newer.thoughtPhase : older.thoughtPhase;
  // the text merged begins where the older one did
  const merged: AssembledChunk = { ...newer, text: older.text + newer.text, done: older.done || newer.done, thoughtPhase: phase ?? null };
  if (older.at !== undefined) merged.at = older.at;
  else delete merged.at;
  return merged;
}

interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * Batches stream chunks: chunks of one message are merged and delivered together on a timer,
 * except those that must show at once (done, a thought opening, no text).
 */
export class StreamAssembler {
  private readonly pending = new Map<string, AssembledChunk>();
  private timer: unknown = null;
  private readonly deliver: (chunks: AssembledChunk[]) => void;
  private readonly periodMs: number;
  private readonly timers: Timers;

  constructor(deliver: (chunks: AssembledChunk[]) => void, periodMs: number, timers: Timers) {
    this.deliver = deliver;
    this.periodMs = periodMs;
    this.timers = timers;
  }

  push(raw: StreamChunk): void {
    const incoming = normalise(raw);
    const key = keyOf(incoming);
    const earlier = this.pending.get(key);
    const chunk = earlier ? merge(earlier, incoming) : incoming;
    const immediate =
      chunk.done || chunk.thoughtPhase === 'new' || chunk.thoughtPhase === 'open' || chunk.text === '';
    if (!immediate) {
      this.pending.set(key, chunk);
      this.arm();
      return;
    }
    this.pending.delete(key);
    if (chunk.done) {
      const before = [...this.pending.entries()].filter(([, c]) => c.sessionId === chunk.sessionId);
      for (const [k] of before) this.pending.delete(k);
      if (before.length > 0) this.deliver(before.map(([, c]) => c));
    }
    this.deliver([chunk]);
    if (this.pending.size === 0) this.disarm();
  }

  flush(): void {
    this.disarm();
    if (this.pending.size === 0) return;
    const chunks = [...this.pending.values()];
    this.pending.clear();
    this.deliver(chunks);
  }

  dispose(): void {
    this.disarm();
    this.pending.clear();
  }

  private arm(): void {
    if (this.timer === null) this.timer = this.timers.setTimeout(() => this.flush(), this.periodMs);
  }

  private disarm(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

/** One "session://tool" payload, as far as the workbench reads it. */
export interface ToolEvent {
  sessionId: string;
  toolCallId: string;
  title?: string | null;
  kind?: string | null;
  status?: string | null;
  detail?: unknown;
  path?: string | null;
  [key: string]: unknown;
}

const FINISHED_TOOL = ['completed', 'failed', 'error', 'cancelled', 'canceled', 'done'];

export function toolFinished(status: string | null | undefined): boolean {
  return FINISHED_TOOL.includes((status ?? '').toLowerCase());
}

/** Batches tool events on the stream's period; a finished tool is delivered at once. */
export class ToolBatcher {
  private pending: ToolEvent[] = [];
  private timer: unknown = null;
  private readonly deliver: (events: ToolEvent[]) => void;
  private readonly periodMs: number;
  private readonly timers: Timers;

  constructor(deliver: (events: ToolEvent[]) => void, periodMs: number, timers: Timers) {
    this.deliver = deliver;
    this.periodMs = periodMs;
    this.timers = timers;
  }

  push(event: ToolEvent): void {
    this.pending.push(event);
    if (toolFinished(event.status)) this.flush();
    else if (this.timer === null) this.timer = this.timers.setTimeout(() => this.flush(), this.periodMs);
  }

  flush(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    if (this.pending.length === 0) return;
    const events = this.pending;
    this.pending = [];
    this.deliver(events);
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.pending = [];
  }
}

/**
 * A tool's output without the lines that only name the file a change was made to ("--- src/a.ts",
 * as the host writes the agent's diff items): beside the change itself they say nothing more.
 */
export function withoutDiffHeaders(output: string): string {
  return output
    .split('\n')
    .filter((line) => !isDiffHeader(line))
    .join('\n')
    .trim();
}

export function isDiffHeader(line: string): boolean {
  return /^--- \S/.test(line);
}
