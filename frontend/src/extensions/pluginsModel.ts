import type { MessageKey } from '../i18n/en';
import type { Params, PluralKey } from '../i18n/catalogue';
import type { PluginMeta, PluginProvides } from '../host/contract';

/** What a plugin brings, in a few words: "2 skills · hooks · 1 MCP server". */
export function providesText(p: PluginProvides | undefined, t: (key: MessageKey | PluralKey, params?: Params) => string): string {
  if (!p) return '';
  const parts: string[] = [];
  if (p.skills) parts.push(t('plugins.provides.skills', { n: p.skills }));
  if (p.agents) parts.push(t('plugins.provides.agents', { n: p.agents }));
  if (p.hooks) parts.push(t('plugins.provides.hooks'));
  if (p.mcpServers) parts.push(t('plugins.provides.mcp', { n: p.mcpServers }));
  return parts.join(' · ') || t('plugins.provides.none');
}

/** What was done, in the reader's words, and what the agent CLI printed (its own English) under it. */
export interface Notice {
  said: string;
  printed: string;
}

export function noticeOf(answer: { message?: string } | null, said: string): Notice {
  return { said, printed: answer?.message?.trim() ?? '' };
}

/** The plugins page's one call at a time: its parts start calls through it, and its outcome is told above the list. */
export interface PluginCalls {
  busy: boolean;
  /** Runs `work`, tells its notice or failure, and reads the lists again unless `reload` is false. */
  run(work: () => Promise<Notice | null>, reload?: boolean): Promise<void>;
  /** The catalogue entry of an installed or offered plugin, by its name. */
  metaOf(name: string): PluginMeta | undefined;
}
