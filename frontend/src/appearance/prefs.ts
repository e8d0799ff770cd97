import type { PageKind } from '../routes/page';

interface KeyValueStore {
  getItem(key: string): string | null;
}

export type ThemePreference = 'system' | 'light' | 'dark';

export interface ThemeSchedule {
  enabled: boolean;
  /** "HH:MM" local time at which the light theme starts. */
  lightStart: string;
  /** "HH:MM" local time at which the dark theme starts. */
  darkStart: string;
}

function read(store: KeyValueStore | undefined, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function readThemePreference(store: KeyValueStore | undefined): ThemePreference {
  const value = read(store, 'vorrel-app.theme');
  return value === 'light' || value === 'dark' ? value : 'system';
}

function minutes(hhmm: unknown): number | null {
  if (typeof hhmm !== 'string') return null;
  const m = /^(\d{1,2}):(\d{2})$/.exec(hhmm.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

export function readThemeSchedule(store: KeyValueStore | undefined): ThemeSchedule | null {
  const raw = read(store, 'vorrel-app.themeSchedule');
  if (!raw) return null;
  try {
    const v = JSON.parse(raw) as Partial<ThemeSchedule> | null;
    if (!v || typeof v !== 'object') return null;
    if (minutes(v.lightStart) === null || minutes(v.darkStart) === null) return null;
    return { enabled: v.enabled === true, lightStart: v.lightStart!, darkStart: v.darkStart! };
  } catch {
    return null;
  }
}

/**
 * The theme to paint, or null to keep the one the boot script chose (host value or system
 * preference) when the preference is "system" without an enabled schedule.
 */
export function scheduledTheme(
  preference: ThemePreference,
  schedule: ThemeSchedule | null,
  now: Date,
): 'light' | 'dark' | null {
  if (preference !== 'system') return preference;
  if (!schedule?.enabled) return null;
  const light = minutes(schedule.lightStart)!;
  const dark = minutes(schedule.darkStart)!;
  if (light === dark) return null;
  const t = now.getHours() * 60 + now.getMinutes();
  const inLight = light < dark ? t >= light && t < dark : t >= light || t < dark;
  return inLight ? 'light' : 'dark';
}

interface RootLike {
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  style: { setProperty(name: string, value: string): void; removeProperty(name: string): void };
}

function number(raw: string | null, min: number, max: number): number | null {
  if (raw === null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : null;
}

const ATTRIBUTES: [key: string, attribute: string][] = [
  ['vorrel-app.skin', 'data-skin'],
  ['vorrel.chatDensity', 'data-chat-density'],
  ['vorrel.chatWidth', 'data-chat-width'],
  ['vorrel.msgRailSide', 'data-msg-rail-side'],
  ['vorrel.sidebarDensity', 'data-sidebar-density'],
  ['vorrel.messageActionsVisibility', 'data-message-actions'],
];

/**
 * With the preference "system" and no schedule, paints what the host says the system uses now
 * (the boot script's value may be older than the window).
 */
export async function followSystemTheme(
  root: RootLike,
  store: KeyValueStore | undefined,
  now: Date,
  systemTheme: () => Promise<unknown>,
): Promise<void> {
  if (scheduledTheme(readThemePreference(store), readThemeSchedule(store), now)) return;
  if (readThemePreference(store) !== 'system') return;
  const theme = await systemTheme();
  // the host answers "light" also when it cannot tell: a window that itself reports a dark system wins
  const painted = theme === 'dark' || (theme === 'light' && viewPrefersDark()) ? 'dark' : theme === 'light' ? 'light' : null;
  if (painted) root.setAttribute('data-theme', painted);
}

function viewPrefersDark(): boolean {
  try {
    return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

/**
 * Takes the theme the host keeps in its settings when this page's own storage holds none (a new
 * browser or web view, such as after a restart or on a phone): kept in that storage and painted,
 * so that following the system does not paint over the user's choice.
 */
export async function adoptHostTheme(
  root: RootLike,
  store: (KeyValueStore & { setItem(key: string, value: string): void }) | undefined,
  hostTheme: () => Promise<unknown>,
): Promise<void> {
  if (read(store, 'vorrel-app.theme') !== null) return;
  const value = await hostTheme();
  const theme = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (theme !== 'light' && theme !== 'dark') return;
  // the choice may have been made on the page meanwhile
  if (read(store, 'vorrel-app.theme') !== null) return;
  try {
    store?.setItem('vorrel-app.theme', theme);
  } catch {
    // a page without storage still paints the choice
  }
  root.setAttribute('data-theme', theme);
}

/** Paints the theme again whenever the window's colour scheme changes while the theme follows the system. */
export function watchSystemTheme(root: RootLike, store: KeyValueStore | undefined, systemTheme: () => Promise<unknown>): () => void {
  const query = typeof window !== 'undefined' ? window.matchMedia?.('(prefers-color-scheme: dark)') : undefined;
  if (!query) return () => undefined;
  const again = () => void followSystemTheme(root, store, new Date(), systemTheme).catch(() => undefined);
  query.addEventListener('change', again);
  return () => query.removeEventListener('change', again);
}

/** Applies the stored appearance preferences to the root element, before anything renders. */
export function applyAppearance(root: RootLike, store: KeyValueStore | undefined, page: PageKind, now: Date): void {
  const theme = scheduledTheme(readThemePreference(store), readThemeSchedule(store), now);
  if (theme) root.setAttribute('data-theme', theme);

  for (const [key, attribute] of ATTRIBUTES) {
    const value = read(store, key);
    if (value && /^[A-Za-z0-9_-]{1,64}$/.test(value)) root.setAttribute(attribute, value);
  }
  const setVar = (name: string, value: string | null) =>
    value === null ? root.style.removeProperty(name) : root.style.setProperty(name, value);

  const chatScale = number(read(store, 'vorrel.chatFontScale'), 0.5, 3);
  const codeScale = number(read(store, 'vorrel.codeFontScale'), 0.5, 3);
  const minRows = number(read(store, 'vorrel.composerMinRows'), 1, 20);
  setVar('--chat-font-scale', chatScale === null ? null : String(chatScale));
  setVar('--code-font-scale', codeScale === null ? null : String(codeScale));
  setVar('--composer-min-rows', minRows === null ? null : String(Math.round(minRows)));
  const family = read(store, 'vorrel.uiFontFamily');
  // a family name goes into a quoted CSS string: keep it to characters that cannot end the string
  setVar('--ui-font-family', family && /^[\p{L}\p{N} ._-]{1,80}$/u.test(family) ? `"${family}"` : null);

  if (page === 'workbench') {
    const wallpaper = read(store, 'vorrel-app.wallpaper');
    root.setAttribute('data-wallpaper', wallpaper && wallpaper !== 'null' ? '1' : '0');
    const scrim = number(read(store, 'vorrel-app.wallpaper-scrim'), 0, 1);
    const blur = number(read(store, 'vorrel-app.wallpaper-blur'), 0, 1) ?? scrim;
    setVar('--wallpaper-scrim', scrim === null ? null : String(scrim));
    setVar('--wallpaper-blur', blur === null ? null : String(blur));
    for (const [key, name] of [
      ['vorrel-app.composer-opacity', '--composer-opacity'],
      ['vorrel-app.ui-opacity', '--ui-opacity'],
      ['vorrel-app.settings-opacity', '--settings-opacity'],
    ] as const) {
      const value = number(read(store, key), 0, 1);
      setVar(name, value === null ? null : String(value));
    }
  }

  const color = read(store, 'vorrel-app.text-color');
  setVar('--text-color', color && /^#[0-9a-fA-F]{3,8}$/.test(color) ? color : null);
  const shadow = read(store, 'vorrel-app.font-shadow');
  root.setAttribute('data-font-shadow', shadow === '1' || shadow === 'true' ? '1' : '0');
}

export function readSwitch(store: KeyValueStore | undefined, key: string): boolean {
  const value = read(store, key);
  return value === '1' || value === 'true';
}
