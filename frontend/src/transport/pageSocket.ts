/**
 * The headless host's page transport: the page's calls and the host's events over the page
 * server's WebSocket ("/__vorrel/ws"). One request frame per call, answered by a frame that names
 * the call's id; events, zoom and title frames arrive between. Calls made while the socket is
 * down wait for it to open; a socket that closes fails every call not yet answered, sent or
 * waiting, and is opened again after a growing pause. A page that lost the host fetches "/__vorrel/resume" once it is back, so that
 * a restarted host hands it this launch's cookies.
 *
 * The host's shell script runs this inside its own closure (see headless.ts), before any page
 * script: nothing here is reachable from the page.
 */

/** A call of the page, as the host reads it. */
export interface RequestFrame {
  id: number;
  type: 'req';
  method: string;
  params: unknown;
}

/** What the host sends the page. */
export type HostFrame =
  | { type: 'res'; id: number; ok: true; result: unknown; bytes?: string }
  | { type: 'res'; id: number; ok: false; error: unknown }
  | { type: 'event'; name: string; payload: unknown }
  | { type: 'zoom'; value: unknown }
  | { type: 'title'; value: unknown };

/** The text a call fails with when the socket that carried it closed before its answer. */
export const CONNECTION_CLOSED = 'host connection closed';

/** The pause before the next connection attempt after `tries` failed ones in a row. */
export function reconnectDelay(tries: number): number {
  return Math.min(5000, 400 * Math.pow(2, tries));
}

/** The part of a browser WebSocket the transport uses. */
export interface PageSocket {
  readonly readyState: number;
  send(text: string): void;
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: (() => void) | null;
}

/** The browser around the transport, given so that tests can stand in for it. */
export interface TransportEnv {
  location: { protocol: string; host: string };
  openSocket(url: string): PageSocket;
  fetchResume(path: string): Promise<unknown>;
  setTimeout(run: () => void, ms: number): void;
  setZoom(value: string): void;
  setTitle(value: string): void;
}

export interface TransportOptions {
  /** Hands a host event to the page's listeners. */
  dispatch(name: string, payload: unknown): void;
  /** Turns the Base64 of a byte answer into its bytes. */
  bytes(base64: string): ArrayBuffer;
  /** The token of a window other than the main one (empty for the main window). */
  windowToken: string;
  env: TransportEnv;
}

export interface PageTransport {
  post(method: string, params: unknown): Promise<unknown>;
}

const OPEN = 1;

/** The page server's WebSocket address for this page. */
export function socketUrl(location: { protocol: string; host: string }, windowToken: string): string {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = windowToken ? `?window=${encodeURIComponent(windowToken)}` : '';
  return `${scheme}//${location.host}/__vorrel/ws${query}`;
}

/** A host frame from a message's text; null for anything else (the frame is dropped). */
export function parseHostFrame(data: unknown): HostFrame | null {
  let frame: unknown;
  try {
    frame = JSON.parse(String(data));
  } catch {
    return null;
  }
  return typeof frame === 'object' && frame !== null ? (frame as HostFrame) : null;
}

export function startTransport(options: TransportOptions): PageTransport {
  const { dispatch, bytes, windowToken, env } = options;
  type Pending = [resolve: (value: unknown) => void, reject: (reason: unknown) => void];
  let socket: PageSocket | null = null;
  let queue: string[] = [];
  let pending = new Map<string, Pending>();
  let seq = 0;
  let tries = 0;
  let lost = false;

  const receive = (frame: HostFrame) => {
    switch (frame.type) {
      case 'event':
        dispatch(frame.name, frame.payload);
        break;
      case 'zoom':
        env.setZoom(String(frame.value));
        break;
      case 'title':
        env.setTitle(String(frame.value));
        break;
      case 'res': {
        const key = String(frame.id);
        const call = pending.get(key);
        if (!call) break;
        pending.delete(key);
        if (frame.ok) call[0](frame.bytes !== undefined ? bytes(frame.bytes) : frame.result);
        else call[1](frame.error);
        break;
      }
    }
  };

  const connect = () => {
    const ws = env.openSocket(socketUrl(env.location, windowToken));
    socket = ws;
    ws.onopen = () => {
      if (lost) env.fetchResume('/__vorrel/resume').catch(() => {});
      lost = false;
      tries = 0;
      const waiting = queue;
      queue = [];
      waiting.forEach((frame) => ws.send(frame));
    };
    ws.onmessage = (event) => {
      const frame = parseHostFrame(event.data);
      if (frame) receive(frame);
    };
    ws.onclose = () => {
      lost = true;
      // Every call of the page failed here, those still waiting for an open socket too: none of
      // them may reach the host later, or a call the page was told failed (and may have made
      // again) would run after all.
      const failed = pending;
      pending = new Map();
      queue = [];
      failed.forEach((call) => call[1](CONNECTION_CLOSED));
      socket = null;
      env.setTimeout(connect, reconnectDelay(tries++));
    };
  };

  const post = (method: string, params: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      const id = ++seq;
      pending.set(String(id), [resolve, reject]);
      const request: RequestFrame = { id, type: 'req', method, params };
      const frame = JSON.stringify(request);
      if (socket && socket.readyState === OPEN) socket.send(frame);
      else queue.push(frame);
    });

  connect();
  return { post };
}
