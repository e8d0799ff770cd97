/** What the workbench's host-event handlers share: the session store, the page around it and the turn's buffers. */
import { heard, listen, type Heard, type HostEventName } from '../host';
import type { SessionState } from '../api/session';
import type { MessageKey } from '../i18n/en';
import type { Params, PluralKey } from '../i18n/catalogue';
import type { ActivityEvent } from './agentActivity';
import type { ConfirmRequest } from '../ui/Confirm';
import type { NotifyRequest } from '../ui/notify';
import type { AppSettings } from '../api/settings';
import type { Action, StoreState } from './sessionStore';
import { StreamAssembler, ToolBatcher, flushPeriodMs, type AssembledChunk } from './stream';

/** The session store the handlers read and write. */
export interface SessionEventStore {
  dispatch(action: Action): void;
  get(): StoreState;
}

/** A compaction the user started: what the chat held before it, and when. */
export interface CompactStart {
  sessionId: string;
  tokens: number | null;
  at: number;
}

/** What the handlers do beyond the session store: the page around the chat. */
export interface SessionEffects {
  t(key: MessageKey | PluralKey, params?: Params): string;
  /** The application settings as last read. */
  settings(): Partial<AppSettings>;
  toast(text: string, ms: number): void;
  report(error: unknown): void;
  errorMessage(source: unknown): string;
  notify(req: NotifyRequest, kind: 'turn' | 'gate'): void;
  /** Whether the window has the focus and is visible. */
  focused(): boolean;
  focusWindow(): void;
  markUnread(sessionId: string): void;
  loadTranscript(sessionId: string, keepStreaming?: boolean): void;
  viewSession(sessionId: string | null): void;
  navigate(hash: string): void;
  ask(request: ConfirmRequest): Promise<boolean>;
  /** Gives a chat of the sidebar's list a new title. */
  retitle(sessionId: string, title: string): void;
  /** The title of a chat of the sidebar's list; null when it has none (or is not listed). */
  titleOf(sessionId: string): string | null;
  reloadSkills(): void;
  compactStarted(): CompactStart | null;
  /** Ends the application now. */
  quit(): Promise<unknown>;
  /** Keeps the host from ending by itself while the page asks the user. */
  holdQuit(): Promise<unknown>;
  /** Feeds the goal indicator, the hook log and the agent's error-output log. */
  activity(event: ActivityEvent): void;
  openDoctor(): void;
  /** Closes the page or side view shown last, else the window. */
  closeTabOrWindow(): void;
  /** The states of every chat the host holds now; none where the host cannot tell. */
  runtimeStates?(): Promise<readonly unknown[]>;
}

/** Subscribes `handler` to the host event `name`, which hears the payload as sent; answers the function that ends it. */
export type EventSource = (name: HostEventName, handler: (payload: unknown) => void) => () => void;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const globalTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const hostEvents: EventSource = (name, handler) => listen(name, (payload) => handler(payload));

export const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The states a chat's agent is reported in; a word outside them is no state the page knows. */
const STATES: Record<SessionState, true> = { idle: true, connecting: true, ready: true, streaming: true, awaiting_permission: true, disconnected: true };
export const sessionState = (v: unknown): SessionState | null => (typeof v === 'string' && Object.hasOwn(STATES, v) ? (v as SessionState) : null);

/** A payload that names a chat. */
export type OfSession = { readonly sessionId?: unknown } | null;

export interface EventContext extends SessionEventStore {
  fx: SessionEffects;
  t: SessionEffects['t'];
  /** Subscribes a handler to one event; a handler that throws is logged and the others go on. */
  on<E extends HostEventName>(name: E, handler: (p: Heard<E>) => void): () => void;
  /** Whether the payload names the chat shown; one that names no chat counts as `orNone`. */
  isViewed(p: OfSession, orNone?: boolean): boolean;
  /** The streamed text and tool events, buffered to land together. */
  assembler: StreamAssembler;
  tools: ToolBatcher;
  /** Lands what the buffers hold now. */
  flushAll(): void;
  /** Events of one burst arrive before the page re-renders: the last state reported of each chat. */
  lastReported: Record<string, SessionState>;
  /** Ends the buffers' timers. */
  dispose(): void;
}

/** The reply `messageId` of the chat `id` as the store holds it. */
function replyOf(s: StoreState, id: string, messageId: string) {
  const list = s.transcripts[id] ?? [];
  for (let i = list.length - 1; i >= 0; i -= 1) if (list[i]!.id === messageId) return list[i];
  return undefined;
}

/**
 * Reads the journal of the chat shown again where its reply lacks a stretch the page never heard
 * (it began to listen after it read the journal, and parts went out between): the host answers
 * the reply as far as it has come, which fills it. One read per stretch: `asked` holds, per reply,
 * where the text heard began when its read was asked for.
 */
function readUnheard(s: StoreState, chunks: readonly AssembledChunk[], asked: Map<string, number>, fx: SessionEffects): void {
  const id = s.viewed;
  if (id === null) return;
  const open = chunks.some((c) => {
    const reply = c.sessionId === id ? replyOf(s, id, c.messageId) : undefined;
    if (reply?.heardAt === undefined || reply.heardFrom === undefined) return false;
    const key = `${id}\u0000${c.messageId}`;
    if (asked.get(key) === reply.heardFrom) return false;
    asked.set(key, reply.heardFrom);
    return true;
  });
  if (open) fx.loadTranscript(id, true);
}

export function eventContext(store: SessionEventStore, fx: SessionEffects, source: EventSource, timers: Timers): EventContext {
  const { dispatch, get } = store;
  const cores = typeof navigator === 'undefined' ? undefined : navigator.hardwareConcurrency;
  const period = flushPeriodMs(cores);
  const unheardAsked = new Map<string, number>();
  const assembler = new StreamAssembler(
    (chunks) => {
      dispatch({ type: 'chunks', chunks, now: Date.now() });
      readUnheard(get(), chunks, unheardAsked, fx);
    },
    period,
    timers,
  );
  const tools = new ToolBatcher((events) => dispatch({ type: 'tools', events }), period, timers);
  return {
    dispatch,
    get,
    fx,
    t: fx.t,
    on: (name, handler) =>
      source(name, (p) => {
        try {
          handler(heard(p));
        } catch (e) {
          console.warn(`${name} handler failed`, e);
        }
      }),
    isViewed(p, orNone = false) {
      const id = str(p?.sessionId);
      return id === null ? orNone : id === get().viewed;
    },
    assembler,
    tools,
    flushAll() {
      tools.flush();
      assembler.flush();
    },
    lastReported: {},
    dispose() {
      assembler.dispose();
      tools.dispose();
    },
  };
}
