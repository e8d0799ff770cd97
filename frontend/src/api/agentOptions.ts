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
