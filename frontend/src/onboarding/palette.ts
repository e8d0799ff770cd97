import type { Project, SessionRow } from '../api/session';
import type { MessageKey } from '../i18n/en';
import { SETTINGS_SECTIONS, settingsHash } from '../routes/settings';
import { BUILTIN_COMMANDS } from '../ui/slash';
import { rankByFuzzy } from './fuzzy';
import { shownTitle } from '../ui/chatTitle';
import type { Translate } from '../i18n/catalogue';

export type PaletteGroup = 'chat' | 'project' | 'settings' | 'slash' | 'app';

export type PaletteAction =
  | { kind: 'open-chat'; sessionId: string }
  | { kind: 'open-project'; projectId: string }
  | { kind: 'navigate'; hash: string }
  | { kind: 'slash'; name: string }
  | { kind: 'tour' }
  | { kind: 'whats-new' };

export interface PaletteEntry {
  id: string;
  group: PaletteGroup;
  title: string;
  detail?: string;
  /** What the query is matched against: the title first, then other names. */
  texts: string[];
  action: PaletteAction;
}


const GROUP_ORDER: PaletteGroup[] = ['chat', 'project', 'settings', 'slash', 'app'];

/** Every place and command the palette offers, chats newest first. */
export function paletteEntries(sessions: readonly SessionRow[], projects: readonly Project[], t: Translate): PaletteEntry[] {
  const projectName = new Map(projects.map((p) => [p.id, p.name || p.path || p.id]));
  const chats = [...sessions]
    .filter((s) => !s.archived)
    .sort((a, b) => String(b.updatedAt ?? '').localeCompare(String(a.updatedAt ?? '')))
    .map((s): PaletteEntry => {
      const title = shownTitle(s.title, t('onboarding.palette.untitled'), t('sidebar.newChat'));
      const project = s.projectId ? projectName.get(s.projectId) : undefined;
      return { id: `chat:${s.id}`, group: 'chat', title, detail: project ?? undefined, texts: [title, ...(project ? [`${project} ${title}`] : [])], action: { kind: 'open-chat', sessionId: s.id } };
    });
  const places = projects.map((p): PaletteEntry => {
    const name = String(p.name || p.path || p.id);
    return { id: `project:${p.id}`, group: 'project', title: name, detail: p.path ?? undefined, texts: [name, String(p.path ?? '')], action: { kind: 'open-project', projectId: p.id } };
  });
  // "Settings" itself leads to the settings (their first page), ahead of the command of that name
  const settingsName = t('settings.title');
  const settings: PaletteEntry[] = [
    { id: 'settings:', group: 'settings', title: settingsName, texts: [settingsName, 'settings', 'preferences'], action: { kind: 'navigate', hash: '#/settings' } },
  ];
  for (const section of SETTINGS_SECTIONS) {
    const sectionName = t(`settings.section.${section.id}` as MessageKey);
    const first = section.tabs[0] ? `${sectionName} › ${t(`settings.tab.${section.id}.${section.tabs[0]}` as MessageKey)}` : sectionName;
    settings.push({ id: `settings:${section.id}`, group: 'settings', title: sectionName, texts: [sectionName, section.id, first], action: { kind: 'navigate', hash: settingsHash({ section: section.id, tab: section.tabs[0] ?? null }) } });
    for (const tab of section.tabs.slice(1)) {
      const tabName = t(`settings.tab.${section.id}.${tab}` as MessageKey);
      const title = `${sectionName} › ${tabName}`;
      settings.push({ id: `settings:${section.id}/${tab}`, group: 'settings', title, texts: [title, tabName, tab], action: { kind: 'navigate', hash: settingsHash({ section: section.id, tab }) } });
    }
  }
  // the tour is the palette's own entry: "/tutorial" leads there instead of to the composer
  const slash = BUILTIN_COMMANDS.filter(([name]) => name !== 'tutorial').map(([name, , aliases]): PaletteEntry => {
    const title = t(`slash.cmd.${name}.title` as MessageKey);
    return { id: `slash:${name}`, group: 'slash', title: `/${name}`, detail: title, texts: [`/${name}`, name, title, ...(aliases ?? [])], action: { kind: 'slash', name } };
  });
  const app: PaletteEntry[] = [
    { id: 'app:tour', group: 'app', title: t('onboarding.palette.tour'), texts: [t('onboarding.palette.tour'), t('slash.cmd.tutorial.title'), '/tutorial'], action: { kind: 'tour' } },
    { id: 'app:whats-new', group: 'app', title: t('onboarding.palette.whatsNew'), texts: [t('onboarding.palette.whatsNew'), 'release notes'], action: { kind: 'whats-new' } },
  ];
  return [...chats, ...places, ...settings, ...slash, ...app];
}

/**
 * The entries to show for a query: with no query the recent chats and the workbench entries;
 * otherwise the fuzzy matches, grouped (the group of the best match first) and best first
 * inside a group.
 */
export function paletteResults(entries: readonly PaletteEntry[], query: string, perGroup = 8): PaletteEntry[] {
  const q = query.trim();
  const ranked = q ? rankByFuzzy(q, entries, (e) => e.texts) : entries.filter((e) => e.group === 'chat' || e.group === 'app');
  const groups = q ? [...new Set(ranked.map((e) => e.group))] : GROUP_ORDER;
  return groups.flatMap((group) => ranked.filter((e) => e.group === group).slice(0, perGroup));
}
