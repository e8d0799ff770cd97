/** The composer's slash menu: built-in commands, skills and plugins, matched and ranked. */
import type { SkillRow } from '../host/contract';

export type SlashKind = 'mode' | 'action' | 'prompt' | 'skill' | 'plugin';

export interface SlashEntry {
  id: string;
  kind: SlashKind;
  name: string;
  title: string;
  description: string;
  aliases?: string[];
  /** Catalogue title when the entry has one (built-ins). */
  catalogueTitle?: string;
}

/** Built-ins in menu order: name, kind, aliases. Titles and descriptions are catalogue texts. */
export const BUILTIN_COMMANDS: [string, SlashKind, string[]?][] = [
  ['goal', 'mode'],
  ['goal-clear', 'action'],
  ['plan', 'mode'],
  ['workflow', 'action', ['工作流', '工作流程']],
  ['workflows', 'action', ['工作流列表', '工作流程清單', '工作流']],
  ['compact', 'action'],
  ['status', 'action'],
  ['usage', 'action'],
  ['cost', 'action'],
  ['mcp', 'action'],
  ['doctor', 'action'],
  ['tutorial', 'action'],
  ['new', 'action'],
  ['automations', 'action'],
  ['live-voice', 'action'],
  ['settings', 'action'],
  ['pet', 'action', ['宠物', '寵物', 'companion']],
  ['export', 'action'],
  ['copy', 'action'],
  ['find', 'action'],
  ['history', 'action'],
  ['attach-chat', 'action'],
  ['extensions', 'action'],
  ['yolo', 'action'],
  ['model', 'action'],
];

/** A row of `skills_list`, of which the menu needs the name only. */
type SkillInput = Pick<SkillRow, 'name'> & Partial<SkillRow>;

const LOCAL_SOURCES = ['project', 'workspace', 'local'];

/** The plugin a skill belongs to, from its folder; none for a plugin named "skills". */
export function pluginOf(path: string | null | undefined): string | null {
  const m = /\/(?:installed-plugins|plugins)\/([^/]+)\//i.exec(path ?? '');
  if (!m || m[1]!.toLowerCase() === 'skills') return null;
  return m[1]!;
}

/** Skill and plugin entries: local skills win a shared name, plugins sorted by name. */
export function skillEntries(rows: readonly SkillInput[], skillsLabel: (n: number) => string): SlashEntry[] {
  const byName = new Map<string, SkillInput>();
  for (const row of rows) {
    if (row.enabled === false || row.userInvocable === false || !row.name) continue;
    const key = row.name.toLowerCase();
    const seen = byName.get(key);
    if (!seen || (LOCAL_SOURCES.includes(row.source ?? '') && !LOCAL_SOURCES.includes(seen.source ?? ''))) {
      byName.set(key, row);
    }
  }
  const skills = [...byName.entries()].map(([key, row]) => ({
    id: `skill:${key}`,
    kind: 'skill' as const,
    name: row.name,
    title: row.name,
    description: row.description ?? '',
  }));
  const plugins = new Map<string, string[]>();
  for (const row of byName.values()) {
    const plugin = pluginOf(row.path);
    if (plugin) plugins.set(plugin, [...(plugins.get(plugin) ?? []), row.name]);
  }
  const pluginRows = [...plugins.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([name, names]) => ({
      id: `plugin:${name}`,
      kind: 'plugin' as const,
      name,
      title: name,
      description: skillsLabel(names.length),
      aliases: names,
    }));
  return [...skills, ...pluginRows];
}

function initials(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => w[0])
    .join('');
}

/** Rank of one name against the query: 0 equal, 1 prefix, 2 initials, 3 contains, else null. */
export function nameRank(name: string, query: string): number | null {
  if (name === query) return 0;
  if (name.startsWith(query)) return 1;
  const bare = query.replace(/[-_\s]+/g, '');
  const init = initials(name);
  if (bare.length >= 2 && init.length >= 2 && init.startsWith(bare)) return 2;
  if (name.includes(query)) return 3;
  return null;
}

function namesOf(e: SlashEntry): string[] {
  return [e.name, e.title, e.id.replace(/^skill:/, ''), e.catalogueTitle ?? '', ...(e.aliases ?? [])]
    .filter(Boolean)
    .map((n) => n.toLowerCase());
}

function entryRank(e: SlashEntry, query: string): number | null {
  let best: number | null = null;
  for (const n of namesOf(e)) {
    const r = nameRank(n, query);
    if (r !== null && (best === null || r < best)) best = r;
  }
  if (best !== null) return best;
  const ascii = /^[\x20-\x7e]*$/.test(query);
  if (query.length >= (ascii ? 4 : 2) && e.description.toLowerCase().includes(query)) return 4;
  return null;
}

function rankGroup(entries: SlashEntry[], query: string): SlashEntry[] {
  if (query === '') return entries;
  const ranked = entries
    .map((e, order) => ({ e, order, rank: entryRank(e, query) }))
    .filter((r): r is { e: SlashEntry; order: number; rank: number } => r.rank !== null);
  const kept = ranked.some((r) => r.rank < 4) ? ranked.filter((r) => r.rank < 4) : ranked;
  return kept.sort((a, b) => a.rank - b.rank || a.order - b.order).map((r) => r.e);
}

/** Entries for the typed text after "/": commands first, then skills and plugins, each ranked. */
export function matchSlash(
  commands: SlashEntry[],
  skills: SlashEntry[],
  rawQuery: string,
  kind: SlashKind | null = null,
): SlashEntry[] {
  const query = rawQuery.trim().toLowerCase();
  const only = (list: SlashEntry[]) => (kind ? list.filter((e) => e.kind === kind) : list);
  return [...rankGroup(only(commands), query), ...rankGroup(only(skills), query)];
}

/** The "/query" token at the end of the composer text, if any. */
export function slashToken(text: string): { start: number; query: string } | null {
  const m = /(^|\s)\/([^\s/]*)$/.exec(text);
  if (!m) return null;
  return { start: m.index + m[1]!.length, query: m[2]! };
}

/** Replaces the slash token by a skill or plugin reference, or appends it. */
export function insertReference(text: string, kind: 'skill' | 'plugin', name: string): string {
  const ref = `[[${kind}:${name}]] `;
  const token = slashToken(text);
  if (token) return text.slice(0, token.start) + ref;
  if (text === '' || /\s$/.test(text)) return text + ref;
  return `${text} ${ref}`;
}

/** The composer text with its slash token removed. */
export function withoutToken(text: string): string {
  const token = slashToken(text);
  return token ? text.slice(0, token.start) : text;
}

/** Adds a reference to another chat, which the agent then reads as context. */
export function insertChatReference(text: string, chatId: string): string {
  const ref = `[[chat:${chatId}]] `;
  if (text === '' || /\s$/.test(text)) return text + ref;
  return `${text} ${ref}`;
}

/** Built-ins the composer answers itself, with a picker over this chat or the others. */
export const COMPOSER_PICKERS = ['find', 'history', 'attach-chat'] as const;

/** What "/find" was typed with ("/find banana" → "banana"): the search it opens; null for any other text. */
export function findQuery(text: string): string | null {
  const m = /^\/find\s+(\S[\s\S]*)$/.exec(text.trim());
  return m ? m[1]!.trim() : null;
}
