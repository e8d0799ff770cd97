import type { MessageKey } from '../i18n/en';
import type { Params, PluralKey } from '../i18n/catalogue';
import type { PluginProvides } from '../host/contract';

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
