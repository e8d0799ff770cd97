/** The host's automations commands. */
import { invoke, type InvokeArgs } from '../host';

export function automationCreate<T = unknown>(args: InvokeArgs<'automation_create'>): Promise<T> {
  return invoke<T>('automation_create', args);
}

export function automationDelete<T = unknown>(args: InvokeArgs<'automation_delete'>): Promise<T> {
  return invoke<T>('automation_delete', args);
}

export function automationMarkRun<T = unknown>(args: InvokeArgs<'automation_mark_run'>): Promise<T> {
  return invoke<T>('automation_mark_run', args);
}

export function automationRunnerStatus<T = unknown>(args?: InvokeArgs<'automation_runner_status'>): Promise<T> {
  return invoke<T>('automation_runner_status', args);
}

export function automationSetEnabled<T = unknown>(args: InvokeArgs<'automation_set_enabled'>): Promise<T> {
  return invoke<T>('automation_set_enabled', args);
}

export function automationUpdate<T = unknown>(args: InvokeArgs<'automation_update'>): Promise<T> {
  return invoke<T>('automation_update', args);
}

export function automationsList<T = unknown>(args?: InvokeArgs<'automations_list'>): Promise<T> {
  return invoke<T>('automations_list', args);
}

export function schedulesLaunchAgentRevealHelper<T = unknown>(args?: InvokeArgs<'schedules_launch_agent_reveal_helper'>): Promise<T> {
  return invoke<T>('schedules_launch_agent_reveal_helper', args);
}

export function schedulesLaunchAgentSetEnabled<T = unknown>(args: InvokeArgs<'schedules_launch_agent_set_enabled'>): Promise<T> {
  return invoke<T>('schedules_launch_agent_set_enabled', args);
}

export function schedulesLaunchAgentStatus<T = unknown>(args?: InvokeArgs<'schedules_launch_agent_status'>): Promise<T> {
  return invoke<T>('schedules_launch_agent_status', args);
}
