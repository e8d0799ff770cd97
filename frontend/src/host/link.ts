import { errorText } from './errors';
import { LINK_ENDED } from './mirror';

/**
 * Whether the page can reach its host: a light heartbeat while all is well, and while the host
 * is gone one probe at a time, again after a back-off of up to 5 s, until one answers.
 */
export type LinkState = 'up' | 'down';

/**
 * While the host is gone, what answers at the page's address: the host again (`known`, the socket
 * follows), a server that does not know this page (`stranger`: the app was restarted elsewhere or
 * something else took its port), or nothing (`silent`). On a mirror client: the mirror no longer
 * serves this page's link (`ended`: it was stopped, or a new link was made).
 */
export type Reach = 'known' | 'stranger' | 'silent' | 'ended';

export interface LinkDeps {
  ping(): Promise<unknown>;
  onChange(state: LinkState): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Between heartbeats while the host answers. */
  intervalMs?: number;
  /** How long a heartbeat may go unanswered before the host counts as gone. */
  answerMs?: number;
  /** Asks what answers at the page's address; without it nothing is asked. */
  recognise?(): Promise<Reach>;
  /** Told what answered, and how many times it was asked since the host went; `known`, 0 once it is back. */
  onReach?(reach: Reach, asked: number): void;
  /** Between two questions while the host is gone. */
  recogniseMs?: number;
}

/** The wait before probe `attempt + 1` while the host is gone (attempts counted from 0). */
export function probeDelayMs(attempt: number): number {
  return Math.min(5000, 500 * 2 ** Math.min(attempt, 4));
}

/** Whether a failed call failed because the socket to the host went away. */
export function isConnectionLoss(error: unknown): boolean {
  const text = errorText(error);
  return text === 'host connection closed' || text === LINK_ENDED;
}

export class HostLink {
  private current: LinkState = 'up';
  private timer: unknown = null;
  private outstanding = false;
  private attempt = 0;
  private stopped = false;
  private reachTimer: unknown = null;
  private asked = 0;

  constructor(private readonly deps: LinkDeps) {}

  get state(): LinkState {
    return this.current;
  }

  start(): void {
    this.stopped = false;
    this.schedule(this.deps.intervalMs ?? 3000);
  }

  stop(): void {
    this.stopped = true;
    this.clear();
    this.stopRecognising();
  }

  /** A call failed: when it failed for a lost socket the host counts as gone at once. */
  failed(error: unknown): void {
    if (isConnectionLoss(error)) this.goDown();
  }

  private clear(): void {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.clear();
    if (this.stopped) return;
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      this.probe();
    }, ms);
  }

  private set(state: LinkState): void {
    if (state === this.current) return;
    this.current = state;
    if (state === 'down') this.recogniseLater();
    else {
      this.stopRecognising();
      this.asked = 0;
      this.deps.onReach?.('known', 0);
    }
    this.deps.onChange(state);
  }

  private stopRecognising(): void {
    if (this.reachTimer !== null) this.deps.clearTimeout(this.reachTimer);
    this.reachTimer = null;
  }

  private recogniseLater(): void {
    const ask = this.deps.recognise;
    if (!ask || this.stopped) return;
    this.stopRecognising();
    this.reachTimer = this.deps.setTimeout(() => {
      this.reachTimer = null;
      const settle = (reach: Reach) => {
        if (this.stopped || this.current !== 'down') return;
        this.asked += 1;
        this.deps.onReach?.(reach, this.asked);
        this.recogniseLater();
      };
      ask().then(settle, () => settle('silent'));
    }, this.deps.recogniseMs ?? 2000);
  }

  private goDown(): void {
    if (this.current === 'down') return;
    this.attempt = 0;
    this.set('down');
    if (!this.outstanding) this.schedule(probeDelayMs(0));
  }

  private probe(): void {
    if (this.stopped) return;
    // a probe still waiting (queued until the socket is back) answers for the next one too
    if (this.outstanding) {
      if (this.current === 'down') return;
      this.goDown();
      return;
    }
    this.outstanding = true;
    if (this.current === 'up') this.schedule(this.deps.answerMs ?? 2500);
    this.deps.ping().then(
      () => {
        this.outstanding = false;
        this.attempt = 0;
        this.set('up');
        this.schedule(this.deps.intervalMs ?? 3000);
      },
      (error: unknown) => {
        this.outstanding = false;
        // the host answered with an error: it is there
        if (!isConnectionLoss(error)) {
          this.set('up');
          this.schedule(this.deps.intervalMs ?? 3000);
          return;
        }
        if (this.current === 'up') this.set('down');
        else this.attempt += 1;
        this.schedule(probeDelayMs(this.attempt));
      },
    );
  }
}
