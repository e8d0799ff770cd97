import type { MessageKey } from '../i18n/en';
import type { Params, PluralKey } from '../i18n/catalogue';

export interface PluginProvides {
  skills: number;
  agents: number;
  hooks: boolean;
  mcpServers: number;
}

export interface PluginRow {
  name: string;
  version?: string;
  source?: string;
  marketplace?: string;
  path?: string;
  status: string;
  enabled: boolean;
  repoKey?: string;
  scope?: string;
  provides?: PluginProvides;
}

export interface PluginList {
  plugins: PluginRow[];
  error?: string;
}

export interface MarketplaceSource {
  name: string;
  kind: string;
  url?: string;
  path?: string;
  branch?: string;
}

export interface MarketplaceList {
  sources: MarketplaceSource[];
  error?: string;
}

export interface AvailablePlugin {
  name: string;
  status: string;
  marketplace?: string;
  description?: string;
  version?: string;
  skillCount?: number;
  hasHooks: boolean;
  hasAgents: boolean;
  hasMcp: boolean;
}

export interface AvailableList {
  plugins: AvailablePlugin[];
  error?: string;
}

export interface PluginMeta {
  name: string;
  displayName?: string;
  description?: string;
  logoPath?: string;
  rootPath?: string;
  keywords: string[];
}

export interface MetaIndex {
  plugins: PluginMeta[];
}

export interface ValidateReport {
  ok: boolean;
  messages: string[];
  path: string | null;
  reason: string | null;
}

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
