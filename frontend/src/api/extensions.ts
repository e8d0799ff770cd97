/** The host's extensions commands. */
import { invoke, type InvokeArgs } from '../host';

export function extensionsEnableAllMcp<T = unknown>(args: InvokeArgs<'extensions_enable_all_mcp'>): Promise<T> {
  return invoke<T>('extensions_enable_all_mcp', args);
}

export function extensionsEnableAllSkills<T = unknown>(args: InvokeArgs<'extensions_enable_all_skills'>): Promise<T> {
  return invoke<T>('extensions_enable_all_skills', args);
}

export function extensionsGet<T = unknown>(args?: InvokeArgs<'extensions_get'>): Promise<T> {
  return invoke<T>('extensions_get', args);
}

export function extensionsSetMcp<T = unknown>(args: InvokeArgs<'extensions_set_mcp'>): Promise<T> {
  return invoke<T>('extensions_set_mcp', args);
}

export function extensionsSetSkill<T = unknown>(args: InvokeArgs<'extensions_set_skill'>): Promise<T> {
  return invoke<T>('extensions_set_skill', args);
}

export function marketplaceAdd<T = unknown>(args: InvokeArgs<'marketplace_add'>): Promise<T> {
  return invoke<T>('marketplace_add', args);
}

export function marketplaceRemove<T = unknown>(args: InvokeArgs<'marketplace_remove'>): Promise<T> {
  return invoke<T>('marketplace_remove', args);
}

export function marketplaceUpdate<T = unknown>(args: InvokeArgs<'marketplace_update'>): Promise<T> {
  return invoke<T>('marketplace_update', args);
}

export function mcpAdd<T = unknown>(args: InvokeArgs<'mcp_add'>): Promise<T> {
  return invoke<T>('mcp_add', args);
}

export function mcpOauthStart<T = unknown>(args: InvokeArgs<'mcp_oauth_start'>): Promise<T> {
  return invoke<T>('mcp_oauth_start', args);
}

export function mcpOauthStatus<T = unknown>(args: InvokeArgs<'mcp_oauth_status'>): Promise<T> {
  return invoke<T>('mcp_oauth_status', args);
}

export function mcpRemove<T = unknown>(args: InvokeArgs<'mcp_remove'>): Promise<T> {
  return invoke<T>('mcp_remove', args);
}

export function pluginDetails<T = unknown>(args: InvokeArgs<'plugin_details'>): Promise<T> {
  return invoke<T>('plugin_details', args);
}

export function pluginInstall<T = unknown>(args: InvokeArgs<'plugin_install'>): Promise<T> {
  return invoke<T>('plugin_install', args);
}

export function pluginUninstall<T = unknown>(args: InvokeArgs<'plugin_uninstall'>): Promise<T> {
  return invoke<T>('plugin_uninstall', args);
}

export function pluginUpdate<T = unknown>(args: InvokeArgs<'plugin_update'>): Promise<T> {
  return invoke<T>('plugin_update', args);
}

export function pluginValidate<T = unknown>(args: InvokeArgs<'plugin_validate'>): Promise<T> {
  return invoke<T>('plugin_validate', args);
}

export function skillCreate<T = unknown>(args: InvokeArgs<'skill_create'>): Promise<T> {
  return invoke<T>('skill_create', args);
}

export function skillRead<T = unknown>(args: InvokeArgs<'skill_read'>): Promise<T> {
  return invoke<T>('skill_read', args);
}

export function skillRoots<T = unknown>(args: InvokeArgs<'skill_roots'>): Promise<T> {
  return invoke<T>('skill_roots', args);
}

export function skillWrite<T = unknown>(args: InvokeArgs<'skill_write'>): Promise<T> {
  return invoke<T>('skill_write', args);
}

export function skillsCompatSet<T = unknown>(args: InvokeArgs<'skills_compat_set'>): Promise<T> {
  return invoke<T>('skills_compat_set', args);
}

/** The sign-in commands of a plugin's MCP server; each answers the server's sign-in status. */
export type PluginAuthCommand = 'plugin_mcp_auth_status' | 'plugin_mcp_auth_oauth2' | 'plugin_mcp_auth_save_tokens' | 'plugin_mcp_auth_logout';

export function pluginMcpAuth<T = unknown>(command: PluginAuthCommand, args: Record<string, unknown>): Promise<T> {
  return invoke<T, string>(command, args);
}

export function pluginEnable<T = unknown>(args: InvokeArgs<'plugin_enable'>): Promise<T> {
  return invoke<T>('plugin_enable', args);
}

export function pluginDisable<T = unknown>(args: InvokeArgs<'plugin_disable'>): Promise<T> {
  return invoke<T>('plugin_disable', args);
}
