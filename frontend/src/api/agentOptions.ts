/** The host's agentOptions commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function agentsCatalog(args: InvokeArgs<'agents_catalog'>): Promise<InvokeResult<'agents_catalog'>> {
  return invoke('agents_catalog', args);
}

export function agentConfigTomlRead(args?: InvokeArgs<'agent_config_toml_read'>): Promise<InvokeResult<'agent_config_toml_read'>> {
  return invoke('agent_config_toml_read', args);
}

export function batchAgentsHeadless(args: InvokeArgs<'batch_agents_headless'>): Promise<InvokeResult<'batch_agents_headless'>> {
  return invoke('batch_agents_headless', args);
}

export function memoryClear(args: InvokeArgs<'memory_clear'>): Promise<InvokeResult<'memory_clear'>> {
  return invoke('memory_clear', args);
}

export function memoryDeleteFile(args: InvokeArgs<'memory_delete_file'>): Promise<InvokeResult<'memory_delete_file'>> {
  return invoke('memory_delete_file', args);
}

export function memorySearch(args: InvokeArgs<'memory_search'>): Promise<InvokeResult<'memory_search'>> {
  return invoke('memory_search', args);
}

export function pickAgentProfile(args?: InvokeArgs<'pick_agent_profile'>): Promise<InvokeResult<'pick_agent_profile'>> {
  return invoke('pick_agent_profile', args);
}

export function workflowsRun(args: InvokeArgs<'workflows_run'>): Promise<InvokeResult<'workflows_run'>> {
  return invoke('workflows_run', args);
}

export function agentConfigEditGet(args?: InvokeArgs<'agent_config_edit_get'>): Promise<InvokeResult<'agent_config_edit_get'>> {
  return invoke('agent_config_edit_get', args);
}

export function agentConfigEditSet(args?: InvokeArgs<'agent_config_edit_set'>): Promise<InvokeResult<'agent_config_edit_set'>> {
  return invoke('agent_config_edit_set', args);
}

export function agentsList(args?: InvokeArgs<'agents_list'>): Promise<InvokeResult<'agents_list'>> {
  return invoke('agents_list', args);
}

export function codebaseIndexingGet(args?: InvokeArgs<'codebase_indexing_get'>): Promise<InvokeResult<'codebase_indexing_get'>> {
  return invoke('codebase_indexing_get', args);
}

export function codebaseIndexingSet(args?: InvokeArgs<'codebase_indexing_set'>): Promise<InvokeResult<'codebase_indexing_set'>> {
  return invoke('codebase_indexing_set', args);
}

export function memoryEmbedConfigGet(args?: InvokeArgs<'memory_embed_config_get'>): Promise<InvokeResult<'memory_embed_config_get'>> {
  return invoke('memory_embed_config_get', args);
}

export function memoryEmbedConfigSet(args?: InvokeArgs<'memory_embed_config_set'>): Promise<InvokeResult<'memory_embed_config_set'>> {
  return invoke('memory_embed_config_set', args);
}

export function memoryList(args?: InvokeArgs<'memory_list'>): Promise<InvokeResult<'memory_list'>> {
  return invoke('memory_list', args);
}

export function permissionRulesGet(args?: InvokeArgs<'permission_rules_get'>): Promise<InvokeResult<'permission_rules_get'>> {
  return invoke('permission_rules_get', args);
}

export function permissionRulesSet(args?: InvokeArgs<'permission_rules_set'>): Promise<InvokeResult<'permission_rules_set'>> {
  return invoke('permission_rules_set', args);
}

export function privacyConfigGet(args?: InvokeArgs<'privacy_config_get'>): Promise<InvokeResult<'privacy_config_get'>> {
  return invoke('privacy_config_get', args);
}

export function privacyConfigSet(args?: InvokeArgs<'privacy_config_set'>): Promise<InvokeResult<'privacy_config_set'>> {
  return invoke('privacy_config_set', args);
}

export function workflowsList(args?: InvokeArgs<'workflows_list'>): Promise<InvokeResult<'workflows_list'>> {
  return invoke('workflows_list', args);
}
