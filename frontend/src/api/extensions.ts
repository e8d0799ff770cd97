/** The host's extensions commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import { runHostCall, type HostCall } from './call';

export function extensionsEnableAllMcp(args: InvokeArgs<'extensions_enable_all_mcp'>): Promise<InvokeResult<'extensions_enable_all_mcp'>> {
  return invoke('extensions_enable_all_mcp', args);
}

export function extensionsEnableAllSkills(args: InvokeArgs<'extensions_enable_all_skills'>): Promise<InvokeResult<'extensions_enable_all_skills'>> {
  return invoke('extensions_enable_all_skills', args);
}

export function extensionsGet(args?: InvokeArgs<'extensions_get'>): Promise<InvokeResult<'extensions_get'>> {
  return invoke('extensions_get', args);
}

export function extensionsSetMcp(args: InvokeArgs<'extensions_set_mcp'>): Promise<InvokeResult<'extensions_set_mcp'>> {
  return invoke('extensions_set_mcp', args);
}

export function extensionsSetSkill(args: InvokeArgs<'extensions_set_skill'>): Promise<InvokeResult<'extensions_set_skill'>> {
  return invoke('extensions_set_skill', args);
}

export function marketplaceAdd(args: InvokeArgs<'marketplace_add'>): Promise<InvokeResult<'marketplace_add'>> {
  return invoke('marketplace_add', args);
}

export function marketplaceRemove(args: InvokeArgs<'marketplace_remove'>): Promise<InvokeResult<'marketplace_remove'>> {
  return invoke('marketplace_remove', args);
}

export function marketplaceUpdate(args: InvokeArgs<'marketplace_update'>): Promise<InvokeResult<'marketplace_update'>> {
  return invoke('marketplace_update', args);
}

export function mcpAdd(args: InvokeArgs<'mcp_add'>): Promise<InvokeResult<'mcp_add'>> {
  return invoke('mcp_add', args);
}

export function mcpOauthStart(args: InvokeArgs<'mcp_oauth_start'>): Promise<InvokeResult<'mcp_oauth_start'>> {
  return invoke('mcp_oauth_start', args);
}

export function mcpOauthStatus(args: InvokeArgs<'mcp_oauth_status'>): Promise<InvokeResult<'mcp_oauth_status'>> {
  return invoke('mcp_oauth_status', args);
}

export function mcpRemove(args: InvokeArgs<'mcp_remove'>): Promise<InvokeResult<'mcp_remove'>> {
  return invoke('mcp_remove', args);
}

export function pluginDetails(args: InvokeArgs<'plugin_details'>): Promise<InvokeResult<'plugin_details'>> {
  return invoke('plugin_details', args);
}

export function pluginInstall(args: InvokeArgs<'plugin_install'>): Promise<InvokeResult<'plugin_install'>> {
  return invoke('plugin_install', args);
}

export function pluginUninstall(args: InvokeArgs<'plugin_uninstall'>): Promise<InvokeResult<'plugin_uninstall'>> {
  return invoke('plugin_uninstall', args);
}

export function pluginUpdate(args: InvokeArgs<'plugin_update'>): Promise<InvokeResult<'plugin_update'>> {
  return invoke('plugin_update', args);
}

export function pluginValidate(args: InvokeArgs<'plugin_validate'>): Promise<InvokeResult<'plugin_validate'>> {
  return invoke('plugin_validate', args);
}

export function skillCreate(args: InvokeArgs<'skill_create'>): Promise<InvokeResult<'skill_create'>> {
  return invoke('skill_create', args);
}

export function skillRead(args: InvokeArgs<'skill_read'>): Promise<InvokeResult<'skill_read'>> {
  return invoke('skill_read', args);
}

export function skillRoots(args: InvokeArgs<'skill_roots'>): Promise<InvokeResult<'skill_roots'>> {
  return invoke('skill_roots', args);
}

export function skillWrite(args: InvokeArgs<'skill_write'>): Promise<InvokeResult<'skill_write'>> {
  return invoke('skill_write', args);
}

export function skillsCompatSet(args: InvokeArgs<'skills_compat_set'>): Promise<InvokeResult<'skills_compat_set'>> {
  return invoke('skills_compat_set', args);
}

/** The sign-in commands of a plugin's MCP server; each answers the server's sign-in status. */
export type PluginAuthCommand = 'plugin_mcp_auth_status' | 'plugin_mcp_auth_oauth2' | 'plugin_mcp_auth_save_tokens' | 'plugin_mcp_auth_logout';

export function pluginMcpAuth<C extends PluginAuthCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}

export function pluginEnable(args: InvokeArgs<'plugin_enable'>): Promise<InvokeResult<'plugin_enable'>> {
  return invoke('plugin_enable', args);
}

export function pluginDisable(args: InvokeArgs<'plugin_disable'>): Promise<InvokeResult<'plugin_disable'>> {
  return invoke('plugin_disable', args);
}

export function projectInspect(args?: InvokeArgs<'project_inspect'>): Promise<InvokeResult<'project_inspect'>> {
  return invoke('project_inspect', args);
}

export function inspectMcp(args?: InvokeArgs<'inspect_mcp'>): Promise<InvokeResult<'inspect_mcp'>> {
  return invoke('inspect_mcp', args);
}

export function pluginsList(args?: InvokeArgs<'plugins_list'>): Promise<InvokeResult<'plugins_list'>> {
  return invoke('plugins_list', args);
}

export function marketplaceList(args?: InvokeArgs<'marketplace_list'>): Promise<InvokeResult<'marketplace_list'>> {
  return invoke('marketplace_list', args);
}

export function marketplaceAvailable(args?: InvokeArgs<'marketplace_available'>): Promise<InvokeResult<'marketplace_available'>> {
  return invoke('marketplace_available', args);
}

export function marketplacePluginMetaIndex(args?: InvokeArgs<'marketplace_plugin_meta_index'>): Promise<InvokeResult<'marketplace_plugin_meta_index'>> {
  return invoke('marketplace_plugin_meta_index', args);
}

/** The skills of a project as the host lists them: rows, the roots they were read from and the discovery switch. */
export function skillsListing(args?: InvokeArgs<'skills_list'>): Promise<InvokeResult<'skills_list'>> {
  return invoke('skills_list', args);
}
