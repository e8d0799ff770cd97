import { english } from '../i18n/catalogue';
import type { HostCommandName, HostCommands, HostEventName, HostEvents, HostResults, ShellOperation } from './contract';
import { HostError, errorText } from './errors';
import { HostLink, type LinkState, type Reach } from './link';
import { MirrorClient, mirrorMethodOf, type SocketLike } from './mirror';

/**
 * The shell's internal interface object, defined by the desktop host's initialization script
 * before any page script runs.
 */
export interface ShellInternals {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
  emit?(event: string, payload: unknown): Promise<void> | void;
  emitTo?(label: string, event: string, payload: unknown): Promise<void> | void;
  convertFileSrc?(path: string): string;
  label?: string;
}

declare global {
  interface Window {
    __VORREL_INTERNALS__?: ShellInternals;
    __MIRROR__?: { token?: unknown; protocol?: unknown };
    __VORREL_BOOT_THEME__?: unknown;
    __VORREL_BOOT_LOCALE__?: unknown;
    __VORREL_BOOT_OS_LANG__?: unknown;
    __VORREL_PET_BOOT__?: unknown;
  }
}

function shell(): ShellInternals | undefined {
  const internals = typeof window === 'undefined' ? undefined : window.__VORREL_INTERNALS__;
  return internals && typeof internals.invoke === 'function' ? internals : undefined;
}

/** The token segment of a mirror page path "/t/<token>/…", decoded. */
export function tokenFromPath(pathname: string): string | null {
  const match = /^\/t\/([^/]+)/.exec(pathname);
  if (!match?.[1]) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

export function mirrorToken(): string | null {
  if (typeof window === 'undefined') return null;
  const injected = window.__MIRROR__?.token;
  if (typeof injected === 'string' && injected !== '') return injected;
  return tokenFromPath(window.location.pathname);
}

export function isDesktopShell(): boolean {
  return shell() !== undefined;
}

export function isMirrorClient(): boolean {
  return !isDesktopShell() && mirrorToken() !== null;
}

/**
 * The address of one of the page server's own paths ("/__vorrel/…") as this page reaches it: a
 * mirror client asks for it under its token, like every other request it makes.
 */
export function pageServerPath(path: string): string {
  if (!isMirrorClient()) return path;
  return `/t/${encodeURIComponent(mirrorToken() ?? '')}${path}`;
}

/**
 * Whether this page can call `command` at all: everywhere but on a mirror client, which reaches
 * only the commands of the mirror's table. What it cannot call is not offered there.
 */
export function hostServes(command: HostCommandName): boolean {
  return !isMirrorClient() || mirrorMethodOf(command) !== undefined;
}

export function isDesktopHost(): boolean {
  return isDesktopShell() && !isMirrorClient();
}

export function hasHost(): boolean {
  return isDesktopShell() || isMirrorClient();
}

/** The calling window's label inside the desktop shell ("main" for the main window). */
export function windowLabel(): string | null {
  const label = shell()?.label;
  return typeof label === 'string' ? label : isDesktopShell() ? 'main' : null;
}

let mirror: MirrorClient | null = null;

function mirrorClient(): MirrorClient {
  if (!mirror) {
    mirror = new MirrorClient({
      token: mirrorToken,
      protocol: window.location.protocol,
      host: window.location.host,
      createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
      warn: (message, detail) => console.warn(message, detail),
      // the mirror's health answer under this page's token: only a refused token ends the link;
      // no answer, or one from a tunnel whose host is away, is a host that may come back
      probe: () => {
        const abort = new AbortController();
        const timer = window.setTimeout(() => abort.abort(), 3000);
        return fetch(pageServerPath('/api/health'), { cache: 'no-store', signal: abort.signal })
          .then((r): 'live' | 'gone' | 'unreachable' => (r.ok ? 'live' : r.status === 401 ? 'gone' : 'unreachable'))
          .finally(() => window.clearTimeout(timer));
      },
    });
  }
  return mirror;
}

/** Whether this page is a mirror client whose link may only watch (see `MirrorClient.readOnly`). */
export function mirrorReadOnly(): boolean {
  return isMirrorClient() && mirrorClient().readOnly;
}

/** Follows `mirrorReadOnly`; answers the unsubscribe. */
export function watchMirrorReadOnly(listener: () => void): () => void {
  if (!isMirrorClient()) return () => {};
  return mirrorClient().watchReadOnly(listener);
}

let link: HostLink | null = null;
const linkListeners = new Set<(state: LinkState) => void>();

export interface HostReach {
  reach: Reach;
  /** How many times the page asked since the host went; on a mirror link, the questions in a row that found nothing at its address. */
  asked: number;
}
let reach: HostReach = { reach: 'known', asked: 0 };
const reachListeners = new Set<() => void>();

/** What answers at the page's address while the host is gone (see `Reach`). */
export function hostReach(): HostReach {
  return reach;
}

/** Follows `hostReach`; answers the unsubscribe. */
export function watchHostReach(listener: () => void): () => void {
  reachListeners.add(listener);
  return () => reachListeners.delete(listener);
}

/**
 * The page served over loopback HTTP asks its own address: the host that knows this page answers
 * the reconnect address with no content (and renews the page's cookies); anything else is a stranger.
 */
function recogniser(): (() => Promise<Reach>) | undefined {
  if (typeof window === 'undefined' || !/^https?:$/.test(window.location.protocol) || typeof fetch !== 'function') return undefined;
  return () => {
    // a host that is there but stopped would leave the question open for good
    const abort = new AbortController();
    const timer = window.setTimeout(() => abort.abort(), 3000);
    return fetch('/__vorrel/resume', { cache: 'no-store', credentials: 'same-origin', signal: abort.signal })
      .then(
        (r): Reach => (r.status === 204 ? 'known' : 'stranger'),
        (): Reach => 'silent',
      )
      .finally(() => window.clearTimeout(timer));
  };
}

/**
 * Watches whether the desktop host answers, or on a mirror client whether its link still works;
 * `listener` hears each change. Answers the unsubscribe.
 */
export function watchHostLink(listener: (state: LinkState) => void): () => void {
  const internals = shell();
  if (!internals && isMirrorClient()) {
    const client = mirrorClient();
    // away: the page says it is reconnecting and, once back, reads again what it shows; `asked`
    // counts the questions that found nothing at the mirror's address meanwhile
    const follow = () => {
      const state = client.link;
      const next: HostReach = state === 'ended' ? { reach: 'ended', asked: 0 } : state === 'away' ? { reach: 'silent', asked: client.unansweredQuestions } : { reach: 'known', asked: 0 };
      if (next.reach === reach.reach && next.asked === reach.asked) return;
      reach = next;
      reachListeners.forEach((l) => l());
    };
    const stopAsked = client.watchUnanswered(follow);
    const stopLink = client.watchLink((state) => {
      follow();
      listener(state === 'up' ? 'up' : 'down');
    });
    return () => {
      stopAsked();
      stopLink();
    };
  }
  if (!internals) return () => {};
  if (!link) {
    link = new HostLink({
      // a command with no work behind it: its answer only says that the host is there
      ping: () => internals.invoke('is_auto_update_supported', {}),
      onChange: (state) => linkListeners.forEach((l) => l(state)),
      recognise: recogniser(),
      onReach: (r, asked) => {
        if (r === reach.reach && asked === reach.asked) return;
        reach = { reach: r, asked };
        reachListeners.forEach((l) => l());
      },
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
    });
    link.start();
  }
  linkListeners.add(listener);
  return () => {
    linkListeners.delete(listener);
    if (linkListeners.size === 0 && link) {
      link.stop();
      link = null;
    }
  };
}

export function hostLinkState(): LinkState {
  if (!shell() && isMirrorClient()) return mirrorClient().link === 'up' ? 'up' : 'down';
  return link?.state ?? 'up';
}

export type { Reach } from './link';
export type { HostCommandName, HostCommands, HostEventName, HostEvents, ShellOperation } from './contract';

/** What `invoke(command, …)` may be given: the command's own keys, or any record for a name the table lacks. */
export type InvokeArgs<C extends string> = C extends HostCommandName ? HostCommands[C] : Record<string, unknown>;

/** Every answer the page relies on: the ones the host declares. */
export type Results = HostResults;

/** What a command answers: the result declared for it, else unknown. */
export type InvokeResult<C extends string> = C extends keyof Results ? Results[C] : unknown;

/**
 * The arguments after the name: left out only where the command needs no key. A wrapper over a set
 * of commands takes them as `...args: InvokeRest<C>` and hands them on.
 */
export type InvokeRest<C extends HostCommandName> = Record<string, never> extends HostCommands[C]
  ? [args?: HostCommands[C]]
  : [args: HostCommands[C]];

/**
 * A host event's payload as a handler that guards it reads it: only the keys the host declares
 * for `E` (a key it never sends does not compile), each value unknown until the handler checks it,
 * since a hostile or malformed payload may hold anything. Null where the payload is no object.
 */
export type Heard<E extends HostEventName> =
  | (HostEvents[E] extends readonly unknown[] ? readonly unknown[] : HostEvents[E] extends object ? { readonly [K in keyof HostEvents[E]]?: unknown } : never)
  | null;

/** The payload `raw` as a guarding handler of an event declared as a record or a list reads it. */
export function heard<E extends HostEventName>(raw: unknown): Heard<E> {
  return typeof raw === 'object' && raw !== null ? (raw as Heard<E>) : null;
}

/**
 * Host calls no first view of the workbench waits for: the tray's and the pet's pushes, the reads
 * of panels, menus and notices the user opens or reads later, and what is written for the next
 * start. While the workbench starts they wait (see `holdAfterStartCalls`), so that neither they
 * nor the renders their answers cause fall into the frames that place the chat's first rows.
 * What the chat list marks at once (the chats that run or wait for the user,
 * `sessions_runtime_states`) is a first view, and is not held.
 */
export const AFTER_START_CALLS: ReadonlySet<HostCommandName> = new Set<HostCommandName>([
  'tray_set_busy_count',
  'tray_set_windows_overlay',
  'tray_refresh',
  'pet_push_tasks',
  'pet_push_focus',
  'skills_list',
  'voice_status',
  'store_take_quarantine',
  'git_status',
  'git_review_bundle',
  'settings_remember_last_session',
]);

let afterStart: Promise<void> | null = null;

/**
 * Holds the calls of AFTER_START_CALLS back until `start` settles (the workbench has painted and
 * the page is idle): they are sent then, in the order they were made. Calls made after it go at once.
 */
export function holdAfterStartCalls(start: Promise<void>): void {
  // a start that fails lets them go too
  const release = () => {
    if (afterStart === held) afterStart = null;
  };
  const held: Promise<void> = start.then(release, release);
  afterStart = held;
}

/**
 * Runs a host command. The arguments are typed as the host reads them (a key it does not read, a
 * value of the wrong type or a missing key is refused) and the answer is the one declared for the
 * command in the host's catalogue (unknown for a command it declares none for). The shell's own
 * operations take their own arguments and answer unknown.
 */
export function invoke<C extends HostCommandName>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>>;
export function invoke(command: ShellOperation, args?: Record<string, unknown>): Promise<unknown>;
export async function invoke(command: string, argsIn?: Record<string, unknown>): Promise<unknown> {
  const args = argsIn ?? {};
  if (afterStart && AFTER_START_CALLS.has(command as HostCommandName)) await afterStart;
  const internals = shell();
  if (internals) {
    try {
      return await internals.invoke(command, args);
    } catch (error) {
      link?.failed(error);
      if (error instanceof Error) throw error;
      throw new HostError(errorText(error));
    }
  }
  if (isMirrorClient()) return await mirrorClient().invoke(command, args);
  throw new HostError(english('error.desktopHostRequired', { command }), 'NO_HOST');
}

/** The wait before subscription attempt `attempt + 1` after a failure (attempts counted from 0). */
export function resubscribeDelayMs(attempt: number): number {
  return Math.min(5000, 250 * 2 ** Math.min(attempt, 4));
}

/**
 * Follows a host event; answers the unsubscribe. The handler hears the payload the host declares
 * for the event, so that a key renamed on either side fails the type check where it is read.
 */
export function listen<E extends HostEventName>(event: E, handler: (payload: HostEvents[E]) => void): () => void {
  const internals = shell();
  if (internals) {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    let retry: number | undefined;
    const attempt = (n: number) => {
      const failed = (error: unknown) => {
        if (stopped) return;
        if (n % 5 === 0) console.warn(`listen ${event} failed (attempt ${n + 1})`, error);
        retry = window.setTimeout(() => attempt(n + 1), resubscribeDelayMs(n));
      };
      let result: ReturnType<ShellInternals['listen']>;
      try {
        result = internals.listen(event, (payload) => handler(payload as HostEvents[E]));
      } catch (error) {
        failed(error);
        return;
      }
      if (typeof result === 'function') {
        unlisten = result;
        return;
      }
      void Promise.resolve(result).then((fn) => (stopped ? fn() : (unlisten = fn)), failed);
    };
    attempt(0);
    return () => {
      stopped = true;
      if (retry !== undefined) window.clearTimeout(retry);
      unlisten?.();
      unlisten = null;
    };
  }
  if (isMirrorClient()) return mirrorClient().listen(event, (payload) => handler(payload as HostEvents[E]));
  return () => {};
}
