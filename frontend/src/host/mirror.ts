import { MIRROR_METHODS, type MirrorMethod, type MirrorServedCommand } from './contract';
import { HostError, errorText } from './errors';

/** The mirror method `command` is sent as; undefined for a command the mirror does not serve. */
export function mirrorMethodOf(command: string): MirrorMethod | undefined {
  return Object.hasOwn(MIRROR_METHODS, command) ? MIRROR_METHODS[command as MirrorServedCommand] : undefined;
}

export const CONNECT_TIMEOUT_MS = 15_000;
export const RPC_TIMEOUT_MS = 120_000;
export const RECONNECT_DELAY_MS = 400;
/** Attempts in a row that must fail, after the link once worked, before the page asks whether it ended. */
export const ENDED_AFTER_FAILURES = 2;
/**
 * Between reconnect attempts once the link has ended (the mirror may be started again with the same
 * link), or while nothing answers at the mirror's address (the host is restarting, or the network
 * is gone).
 */
export const ENDED_RETRY_MS = 3000;
/** The text a call fails with once the link has ended. */
export const LINK_ENDED = 'mirror link ended';

/** The part of the browser's WebSocket the client uses. */
export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface MirrorEnvironment {
  /** The token, or null when none can be found. */
  token(): string | null;
  /** "https:" or "http:" etc. */
  protocol: string;
  host: string;
  createSocket(url: string): SocketLike;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  randomId?: () => string;
  warn?: (message: string, detail?: unknown) => void;
  /**
   * Asks the mirror's own address whether this link still answers (`live`), is refused (`gone`:
   * the mirror no longer knows its token, a new link was made) or cannot be asked (`unreachable`:
   * nothing answers there, as while the host restarts). A probe that fails counts as unreachable.
   * Without it the link never counts as ended.
   */
  probe?: () => Promise<'live' | 'gone' | 'unreachable'>;
}

/**
 * The link as the page sees it: `up` while a socket is open (or none has been tried yet), `away`
 * from the close of an open socket until the next one opens, `ended` once the mirror refused it.
 */
export type MirrorLink = 'up' | 'away' | 'ended';

const OPEN = 1;

type Handler = (payload: unknown) => void;

interface Pending {
  method: string;
  resolve(value: unknown): void;
  reject(error: Error): void;
  timer: unknown;
}

interface Waiter {
  resolve(): void;
  reject(error: Error): void;
  timer: unknown;
}

export function mirrorSocketUrl(protocol: string, host: string, token: string): string {
  const scheme = protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${host}/t/${encodeURIComponent(token)}/ws`;
}

function fallbackId(): string {
  let suffix = '';
  while (suffix.length < 8) suffix += Math.floor(Math.random() * 36).toString(36);
  return `m-${Date.now()}-${suffix}`;
}

export function defaultRequestId(): string {
  const cryptoApi = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  try {
    if (cryptoApi?.randomUUID) return cryptoApi.randomUUID();
  } catch {
    // randomUUID needs a secure context in some browsers
  }
  return fallbackId();
}

/**
 * The mirror client: one WebSocket to the mirror host, opened on the first call or subscription,
 * reopened after a close unless the page closed it.
 */
export class MirrorClient {
  private readonly env: MirrorEnvironment;
  private socket: SocketLike | null = null; // the open socket
  private connecting: SocketLike | null = null; // the attempt in flight
  private generation = 0;
  private reconnectTimer: unknown = null;
  private closedByPage = false;
  private helloRecord: unknown = null;
  private opened = false; // a socket of this client opened once
  private failures = 0; // attempts in a row that closed without opening
  private probing = false;
  private unreachable = false; // the last question found nothing answering at the mirror's address
  private unanswered = 0; // questions in a row, since the link went away, that found nothing there
  private readonly unansweredListeners = new Set<() => void>();
  private linkNow: MirrorLink = 'up';
  private readonly linkListeners = new Set<(link: MirrorLink) => void>();
  private watchOnly = false;
  private readonly accessListeners = new Set<() => void>();
  private readonly waiters = new Set<Waiter>();
  private readonly pending = new Map<string, Pending>();
  private readonly listeners = new Map<string, Set<Handler>>();

  constructor(env: MirrorEnvironment) {
    this.env = env;
  }

  get hello(): unknown {
    return this.helloRecord;
  }

  /**
   * Whether the link has ended: it worked, then the mirror refused it (stopped from the app, or a
   * new link made). Calls fail at once with `LINK_ENDED` then; the client keeps trying, less often,
   * and the link counts as back once a socket opens.
   */
  get ended(): boolean {
    return this.linkNow === 'ended';
  }

  /** The link now (see `MirrorLink`). */
  get link(): MirrorLink {
    return this.linkNow;
  }

  /**
   * Follows `link`; answers the unsubscribe. A page that hears `up` after `away` reads again what
   * it shows: the events sent while it was away never reach it.
   */
  watchLink(listener: (link: MirrorLink) => void): () => void {
    this.linkListeners.add(listener);
    return () => {
      this.linkListeners.delete(listener);
    };
  }

  /**
   * How many questions in a row, since the link went away, found nothing answering at the mirror's
   * address (0 while the link is up): a host that restarts answers again within a few; one that
   * came back without its mirror (it starts stopped) never does.
   */
  get unansweredQuestions(): number {
    return this.unanswered;
  }

  /** Told each time `unansweredQuestions` changes; answers the unsubscribe. */
  watchUnanswered(listener: () => void): () => void {
    this.unansweredListeners.add(listener);
    return () => {
      this.unansweredListeners.delete(listener);
    };
  }

  /**
   * Whether the host lets this link only watch: said by the hello and by every change of write
   * access after it. The page offers no send, stop or answer then, as the host would refuse each.
   */
  get readOnly(): boolean {
    return this.watchOnly;
  }

  /** Told each time `readOnly` changes; answers the unsubscribe. */
  watchReadOnly(listener: () => void): () => void {
    this.accessListeners.add(listener);
    return () => {
      this.accessListeners.delete(listener);
    };
  }

  /** Calls a command through the mirror; commands outside the mirror table fail without traffic. */
  async invoke(command: string, params?: Record<string, unknown> | null): Promise<unknown> {
    const method = mirrorMethodOf(command);
    if (!method) {
      // a control that calls here should not have been offered on a mirror link: the console names it
      this.env.warn?.(`mirror: ${command} is not served to a mirror client`);
      throw new HostError(`UNSUPPORTED: ${command}`, 'UNSUPPORTED');
    }
    await this.waitOpen();
    const socket = this.socket;
    if (!socket || socket.readyState !== OPEN) throw new HostError('mirror websocket not connected');
    const id = (this.env.randomId ?? defaultRequestId)();
    return new Promise<unknown>((resolve, reject) => {
      const timer = this.env.setTimeout(() => {
        this.pending.delete(id);
        reject(new HostError(`mirror RPC timeout: ${method}`));
      }, RPC_TIMEOUT_MS);
      this.pending.set(id, { method, resolve, reject, timer });
      try {
        socket.send(JSON.stringify({ id, type: 'req', method, params: params ?? {} }));
      } catch (error) {
        this.env.clearTimeout(timer);
        this.pending.delete(id);
        reject(new HostError(errorText(error)));
      }
    });
  }

  /** Subscribes to an event; the connection opens if it is not open yet. */
  listen(event: string, handler: Handler): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    if (!this.socket && !this.connecting && !this.closedByPage) this.startAttempt();
    return () => {
      set.delete(handler);
    };
  }

  /** Closes the client for good: no reconnect, every waiting call fails. */
  close(): void {
    this.closedByPage = true;
    if (this.reconnectTimer !== null) this.env.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.generation += 1;
    const sockets = [this.socket, this.connecting];
    this.socket = null;
    this.connecting = null;
    for (const socket of sockets) socket?.close();
    this.failPending('mirror websocket closed');
    this.failWaiters('mirror websocket closed');
  }

  private waitOpen(): Promise<void> {
    if (this.socket && this.socket.readyState === OPEN) return Promise.resolve();
    if (this.closedByPage) return Promise.reject(new HostError('mirror websocket closed'));
    if (this.ended) return Promise.reject(new HostError(LINK_ENDED, 'MIRROR_ENDED'));
    return new Promise<void>((resolve, reject) => {
      const waiter: Waiter = {
        resolve,
        reject,
        timer: this.env.setTimeout(() => {
          this.waiters.delete(waiter);
          reject(new HostError('mirror websocket connect timeout'));
          this.abandonAttempt();
        }, CONNECT_TIMEOUT_MS),
      };
      this.waiters.add(waiter);
      if (!this.connecting) this.startAttempt();
    });
  }

  /** Gives up an attempt that did not open in time; if its socket opens later, it is closed. */
  private abandonAttempt(): void {
    if (!this.connecting || this.waiters.size > 0) return;
    this.connecting = null;
    this.generation += 1;
    this.scheduleReconnect();
  }

  private startAttempt(): void {
    if (this.reconnectTimer !== null) {
      this.env.clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    const token = this.env.token();
    if (!token) {
      this.failWaiters('mirror token missing');
      return;
    }
    const generation = ++this.generation;
    let socket: SocketLike;
    try {
      socket = this.env.createSocket(mirrorSocketUrl(this.env.protocol, this.env.host, token));
    } catch (error) {
      this.env.warn?.('mirror websocket could not be created', error);
      this.scheduleReconnect();
      return;
    }
    this.connecting = socket;
    socket.onopen = () => this.onOpen(socket, generation);
    socket.onclose = () => this.onClose(socket);
    socket.onerror = () => {
      // the close that follows does the work
    };
    socket.onmessage = (event) => this.onMessage(event.data);
  }

  private onOpen(socket: SocketLike, generation: number): void {
    if (generation !== this.generation || this.closedByPage) {
      socket.close(); // a newer attempt has started
      return;
    }
    this.connecting = null;
    this.socket = socket;
    this.opened = true;
    this.failures = 0;
    this.unreachable = false;
    this.setUnanswered(0);
    this.setLink('up');
    const resumed = this.helloRecord !== null;
    for (const waiter of [...this.waiters]) {
      this.env.clearTimeout(waiter.timer);
      waiter.resolve();
    }
    this.waiters.clear();
    this.dispatch('mirror://reconnected', { resumed });
  }

  private onClose(socket: SocketLike): void {
    if (socket === this.socket) {
      this.socket = null;
      this.failPending('mirror websocket closed');
      if (!this.closedByPage) this.setLink('away');
    } else if (socket === this.connecting) {
      this.connecting = null;
      this.failures += 1;
      if (this.opened && this.failures % ENDED_AFTER_FAILURES === 0) this.askWhetherEnded();
    } else {
      return; // a superseded socket
    }
    if (!this.closedByPage) this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null || this.closedByPage) return;
    this.reconnectTimer = this.env.setTimeout(
      () => {
        this.reconnectTimer = null;
        if (!this.socket && !this.connecting && !this.closedByPage) this.startAttempt();
      },
      this.ended || this.unreachable ? ENDED_RETRY_MS : RECONNECT_DELAY_MS,
    );
  }

  /**
   * After failed attempts: the link has ended only when the mirror's address refuses it. While
   * nothing answers there the host may be restarting: the client keeps trying, less often.
   */
  private askWhetherEnded(): void {
    if (this.ended || this.probing) return;
    if (!this.env.probe) return;
    this.probing = true;
    const settle = (answer: 'live' | 'gone' | 'unreachable') => {
      this.probing = false;
      // a socket that opened meanwhile has settled it
      if (this.socket || this.closedByPage) return;
      this.unreachable = answer === 'unreachable';
      this.setUnanswered(this.unreachable ? this.unanswered + 1 : 0);
      if (answer === 'gone') this.setLink('ended');
    };
    this.env.probe().then(settle, () => settle('unreachable'));
  }

  private setUnanswered(count: number): void {
    if (count === this.unanswered) return;
    this.unanswered = count;
    for (const listener of [...this.unansweredListeners]) listener();
  }

  private setLink(link: MirrorLink): void {
    if (this.linkNow === link) return;
    this.linkNow = link;
    if (link === 'ended') this.failWaiters(LINK_ENDED, 'MIRROR_ENDED');
    for (const listener of [...this.linkListeners]) listener(link);
  }

  private onMessage(data: unknown): void {
    let frame: unknown;
    try {
      frame = JSON.parse(String(data));
    } catch {
      this.env.warn?.('mirror: ignoring a frame that is not JSON', data);
      return;
    }
    if (!frame || typeof frame !== 'object') return;
    const f = frame as Record<string, unknown>;
    if (f.type === 'res' && typeof f.id === 'string') {
      const pending = this.pending.get(f.id);
      if (!pending) return;
      this.pending.delete(f.id);
      this.env.clearTimeout(pending.timer);
      if (f.ok === true) {
        pending.resolve(f.result ?? null);
      } else {
        const code = typeof f.code === 'string' && f.code ? f.code : undefined;
        const text = typeof f.error === 'string' && f.error ? f.error : (code ?? 'mirror RPC failed');
        pending.reject(new HostError(text, code ?? 'HOST_ERROR'));
      }
    } else if (f.type === 'event' && typeof f.name === 'string') {
      if (f.name === 'mirror://hello') this.helloRecord = f.payload ?? {};
      if (f.name === 'mirror://hello' || f.name === 'mirror://access') this.setReadOnly(f.payload);
      this.dispatch(f.name, f.payload);
    }
  }

  private setReadOnly(payload: unknown): void {
    const readOnly = (payload as { readOnly?: unknown } | null)?.readOnly === true;
    if (readOnly === this.watchOnly) return;
    this.watchOnly = readOnly;
    for (const listener of [...this.accessListeners]) listener();
  }

  private dispatch(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        this.env.warn?.(`mirror: listener of ${event} failed`, error);
      }
    }
  }

  private failPending(text: string): void {
    for (const pending of this.pending.values()) {
      this.env.clearTimeout(pending.timer);
      pending.reject(new HostError(text));
    }
    this.pending.clear();
  }

  private failWaiters(text: string, code?: string): void {
    for (const waiter of this.waiters) {
      this.env.clearTimeout(waiter.timer);
      waiter.reject(new HostError(text, code));
    }
    this.waiters.clear();
  }
}
