export type SettingsGroup = 'personal' | 'system';

export interface SettingsSection {
  id: string;
  group: SettingsGroup;
  /** The tabs in order; empty for a section that is one page. */
  tabs: readonly string[];
}

/** The settings sections in navigation order; the first tab is the default. */
export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: 'general', group: 'personal', tabs: ['composer', 'permissions', 'agent', 'app', 'voice'] },
  { id: 'appearance', group: 'personal', tabs: ['theme', 'interface'] },
  { id: 'account', group: 'personal', tabs: ['official', 'providers', 'extras'] },
  { id: 'archived', group: 'personal', tabs: [] },
  { id: 'pet', group: 'personal', tabs: ['look', 'bubbles'] },
  { id: 'extensions', group: 'system', tabs: ['plugins', 'mcp', 'skills', 'agents', 'hooks', 'setup'] },
  { id: 'runtime', group: 'system', tabs: ['cli', 'connection', 'ssh', 'network', 'pool', 'tools', 'privacy', 'audit'] },
  { id: 'remote_im', group: 'system', tabs: ['im', 'mirror'] },
  { id: 'shortcuts', group: 'system', tabs: [] },
  { id: 'about', group: 'system', tabs: [] },
];

export interface SettingsLocation {
  section: string;
  /** null for a section without tabs. */
  tab: string | null;
}

export const DEFAULT_SETTINGS: SettingsLocation = { section: 'general', tab: 'composer' };
export const SETTINGS_LAST_ROUTE_KEY = 'vorrel.settingsLastRoute';

export function findSection(id: unknown): SettingsSection | undefined {
  return SETTINGS_SECTIONS.find((section) => section.id === id);
}

export function defaultTab(section: SettingsSection): string | null {
  return section.tabs[0] ?? null;
}

/** The tab to show in a section: the given one when the section has it, else the default. */
export function resolveTab(section: SettingsSection, tab: unknown): string | null {
  const wanted = section.id === 'extensions' && tab === 'market' ? 'plugins' : tab;
  return typeof wanted === 'string' && section.tabs.includes(wanted) ? wanted : defaultTab(section);
}

/** A valid location for a section and tab, or null when the section is unknown. */
export function settingsLocation(sectionId: unknown, tab: unknown): SettingsLocation | null {
  const section = findSection(sectionId);
  return section ? { section: section.id, tab: resolveTab(section, tab) } : null;
}

interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function readLastSettingsRoute(store: KeyValueStore | undefined): SettingsLocation | null {
  try {
    const raw = store?.getItem(SETTINGS_LAST_ROUTE_KEY);
    if (!raw) return null;
    const value = JSON.parse(raw) as { section?: unknown; tab?: unknown } | null;
    return value && typeof value === 'object' ? settingsLocation(value.section, value.tab) : null;
  } catch {
    return null;
  }
}

export function writeLastSettingsRoute(store: KeyValueStore | undefined, location: SettingsLocation): void {
  try {
    store?.setItem(SETTINGS_LAST_ROUTE_KEY, JSON.stringify(location));
  } catch {
    // storage full or unavailable: the last route is only a convenience
  }
}

export function settingsHash(location: SettingsLocation): string {
  return location.tab ? `#/settings/${location.section}/${location.tab}` : `#/settings/${location.section}`;
}
