import {
  DEFAULT_SETTINGS,
  findSection,
  resolveTab,
  settingsLocation,
  type SettingsLocation,
} from './settings';

export type WorkbenchRoute =
  | ({ kind: 'settings'; prNumber?: number; imChannel?: string; imInstance?: string } & SettingsLocation)
  | { kind: 'automations' }
  | { kind: 'kanban' }
  | { kind: 'doctor' }
  | { kind: 'chat' }
  | { kind: 'session'; sessionId: string; messageId?: string }
  | { kind: 'invalid-session' };

const SESSION_ID = /^[A-Za-z0-9_-]+$/;
const MESSAGE_ID = /^[A-Za-z0-9_.:@+-]+$/;

/** The trimmed session id when it is valid, else null. */
export function validSessionId(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  const id = raw.trim();
  return SESSION_ID.test(id) ? id : null;
}

/** The percent-decoded message id when it is valid, else null. */
export function validMessageId(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  let id: string;
  try {
    id = decodeURIComponent(raw);
  } catch {
    return null;
  }
  return id.length <= 256 && MESSAGE_ID.test(id) ? id : null;
}

export function messageLink(sessionId: string, messageId: string): string {
  return `#/session/${sessionId}/m/${encodeURIComponent(messageId)}`;
}

/** The session id of a session window: from the fragment, else from the window label. */
export function sessionWindowTarget(route: WorkbenchRoute, windowLabel: string | null): string | null {
  if (route.kind === 'session') return route.sessionId;
  if (windowLabel?.startsWith('session-')) return validSessionId(windowLabel.slice('session-'.length));
  return null;
}

export function canOpenSessionWindow(isDesktopHost: boolean, windowLabel: string | null, sessionId: unknown): boolean {
  return isDesktopHost && windowLabel === 'main' && validSessionId(sessionId) !== null;
}

function splitFragment(hash: string): { path: string; query: URLSearchParams } {
  let rest = hash.startsWith('#') ? hash.slice(1) : hash;
  if (rest.startsWith('/')) rest = rest.slice(1);
  const q = rest.indexOf('?');
  return q < 0
    ? { path: rest, query: new URLSearchParams() }
    : { path: rest.slice(0, q), query: new URLSearchParams(rest.slice(q + 1)) };
}

function parseSettings(segments: string[], query: URLSearchParams, last: SettingsLocation | null): WorkbenchRoute {
  const section = findSection(segments[1]);
  if (!section) {
    const fallback = (last && settingsLocation(last.section, last.tab)) ?? DEFAULT_SETTINGS;
    return { kind: 'settings', ...fallback };
  }
  const route: WorkbenchRoute = { kind: 'settings', section: section.id, tab: resolveTab(section, segments[2]) };
  if (route.section === 'runtime' && route.tab === 'tools' && segments[2] === 'tools') {
    const pr = query.get('pr') ?? query.get('prNumber');
    if (pr !== null && /^\d+$/.test(pr.trim())) route.prNumber = Number(pr.trim());
  }
  if (route.section === 'remote_im' && route.tab === 'im' && segments[2] === 'im') {
    if (segments[3]) route.imChannel = segments[3];
    if (segments[3] && segments[4]) route.imInstance = segments[4];
  }
  return route;
}

function parseSession(path: string, query: URLSearchParams): WorkbenchRoute {
  const rest = path.slice('session/'.length);
  const marker = rest.indexOf('/m/');
  const rawId = marker < 0 ? rest : rest.slice(0, marker);
  const sessionId = validSessionId(rawId);
  if (!sessionId) return { kind: 'invalid-session' };
  const rawMessage = marker < 0 ? (query.get('m') ?? query.get('message') ?? query.get('messageId')) : rest.slice(marker + 3);
  const messageId = validMessageId(rawMessage);
  return messageId ? { kind: 'session', sessionId, messageId } : { kind: 'session', sessionId };
}

/**
 * Reads the workbench fragment. `lastSettings` is the stored last settings page, used when the
 * fragment opens settings without a valid section.
 */
export function parseWorkbenchRoute(hash: string, lastSettings: SettingsLocation | null = null): WorkbenchRoute {
  const { path, query } = splitFragment(hash);
  const segments = path.split('/');
  if (segments[0] === 'settings') return parseSettings(segments, query, lastSettings);
  if (path.startsWith('session/')) return parseSession(path, query);
  if (path.startsWith('automations')) return { kind: 'automations' };
  if (path.startsWith('kanban')) return { kind: 'kanban' };
  if (path.startsWith('doctor')) return { kind: 'doctor' };
  return { kind: 'chat' };
}
