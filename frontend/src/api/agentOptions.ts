/** The host's agentOptions commands. */
import { invoke, type InvokeArgs } from '../host';

export function agentsCatalog<T = unknown>(args: InvokeArgs<'agents_catalog'>): Promise<T> {
  return invoke<T>('agents_catalog', args);
}

export function agentConfigTomlRead<T = unknown>(args?: InvokeArgs<'agent_config_toml_read'>): Promise<T> {
  return invoke<T>('agent_config_toml_read', args);
}

export function batchAgentsHeadless<T = unknown>(args: InvokeArgs<'batch_agents_headless'>): Promise<T> {
  return invoke<T>('batch_agents_headless', args);
}

export function memoryClear<T = unknown>(args: InvokeArgs<'memory_clear'>): Promise<T> {
  return invoke<T>('memory_clear', args);
}

export function memoryDeleteFile<T = unknown>(args: InvokeArgs<'memory_delete_file'>): Promise<T> {
  return invoke<T>('memory_delete_file', args);
}

export function memorySearch<T = unknown>(args: InvokeArgs<'memory_search'>): Promise<T> {
  return invoke<T>('memory_search', args);
}

export function pickAgentProfile<T = unknown>(args?: InvokeArgs<'pick_agent_profile'>): Promise<T> {
  return invoke<T>('pick_agent_profile', args);
}

export function workflowsRun<T = unknown>(args: InvokeArgs<'workflows_run'>): Promise<T> {
  return invoke<T>('workflows_run', args);
}
