/** Desktop notifications: quiet hours, mutes, focus, and the host, shell and web routes. */
import { errorText } from '../host/errors';

export interface QuietHours {
  enabled: boolean;
  start: string;
  end: string;
}

export const DEFAULT_QUIET_HOURS: QuietHours = { enabled: false, start: '22:00', end: '08:00' };

/** Minutes of the day of "HH:MM", or null when the text is not a time. */
export function minutesOf(text: string): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

/** True when `now` lies in the quiet hours: start ≤ now < end, wrapping over midnight; equal times never. */
export function inQuietHours(quiet: QuietHours, now: Date): boolean {
  if (!quiet.enabled) return false;
  const start = minutesOf(quiet.start);
  const end = minutesOf(quiet.end);
  if (start === null || end === null || start === end) return false;
  const at = now.getHours() * 60 + now.getMinutes();
  return start < end ? at >= start && at < end : at >= start || at < end;
}

export function readQuietHours(raw: string | null): QuietHours {
  if (!raw) return { ...DEFAULT_QUIET_HOURS };
  try {
    const v = JSON.parse(raw) as Partial<QuietHours>;
    return {
      enabled: v.enabled === true,
      start: typeof v.start === 'string' ? v.start : DEFAULT_QUIET_HOURS.start,
      end: typeof v.end === 'string' ? v.end : DEFAULT_QUIET_HOURS.end,
    };
  } catch {
    return { ...DEFAULT_QUIET_HOURS };
  }
}

export interface NotifyRequest {
  title: string;
  body: string;
  tag: string;
  sessionId: string | null;
  forced: boolean;
}

export interface NotifyEnv {
  quiet: QuietHours;
  now: Date;
  muted: string[];
  focused: boolean;
}

/** Whether a notification may be shown at all. */
export function mayNotify(req: NotifyRequest, env: NotifyEnv): boolean {
  if (inQuietHours(env.quiet, env.now)) return false;
  if (req.sessionId && env.muted.includes(req.sessionId)) return false;
  if (!req.forced && env.focused) return false;
  return true;
}

export interface NotifyRoutes {
  desktopShell: boolean;
  host(title: string, body: string, sessionId: string | null): Promise<unknown>;
  shell(title: string, body: string, sessionId: string | null): Promise<unknown>;
  web(title: string, body: string, tag: string, sessionId: string | null): void;
  webPermitted(): boolean;
}

function missingCommand(error: unknown): boolean {
  return /not found|unknown command/i.test(errorText(error));
}

/** Delivers through the host command, then the shell's own notification, then a web notification. */
export async function deliver(req: NotifyRequest, routes: NotifyRoutes): Promise<void> {
  const sessionId = req.sessionId?.trim() ? req.sessionId.trim() : null;
  const web = () => {
    try {
      routes.web(req.title, req.body, req.tag, sessionId);
    } catch {
      // no notification service in this view: the toast and the unread mark remain
    }
  };
  if (!routes.desktopShell) {
    if (routes.webPermitted()) web();
    return;
  }
  try {
    await routes.host(req.title, req.body, sessionId);
    return;
  } catch (error) {
    if (missingCommand(error)) return;
  }
  try {
    await routes.shell(req.title, req.body, sessionId);
  } catch {
    web();
  }
}

/** Adds a session to the sorted, duplicate-free unread list; answers the list unchanged when present. */
export function withUnread(list: string[], sessionId: string): string[] {
  if (list.includes(sessionId)) return list;
  return [...list, sessionId].sort();
}
