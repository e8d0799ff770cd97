import { SETTINGS_SECTIONS, type SettingsLocation } from '../routes/settings';

/**
 * The settings a page on the mirror link can change: its own composer preferences. Every other
 * page reads and writes the computer's files through commands the mirror does not serve, so the
 * mirror does not offer them and says where they are changed.
 */
export function offeredSections(mirror: boolean) {
  if (!mirror) return SETTINGS_SECTIONS;
  return SETTINGS_SECTIONS.filter((s) => s.id === 'general').map((s) => ({ ...s, tabs: ['composer'] }));
}

/** The section of `location` when this page offers its page, else undefined. */
export function offeredSection(mirror: boolean, location: SettingsLocation) {
  return offeredSections(mirror).find((s) => s.id === location.section && (location.tab === null || s.tabs.includes(location.tab)));
}

/** Whether a page on the mirror link can use the settings page at `location`. */
export function mirrorOffers(location: SettingsLocation): boolean {
  return offeredSection(true, location) !== undefined;
}
