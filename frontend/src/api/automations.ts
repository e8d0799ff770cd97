/** The host's automations commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function automationCreate(args: InvokeArgs<'automation_create'>): Promise<InvokeResult<'automation_create'>> {
  return invoke('automation_create', args);
}

export function automationDelete(args: InvokeArgs<'automation_delete'>): Promise<InvokeResult<'automation_delete'>> {
  return invoke('automation_delete', args);
}

export function automationMarkRun(args: InvokeArgs<'automation_mark_run'>): Promise<InvokeResult<'automation_mark_run'>> {
  return invoke('automation_mark_run', args);
}

export function automationRunnerStatus(args?: InvokeArgs<'automation_runner_status'>): Promise<InvokeResult<'automation_runner_status'>> {
  return invoke('automation_runner_status', args);
}

export function automationSetEnabled(args: InvokeArgs<'automation_set_enabled'>): Promise<InvokeResult<'automation_set_enabled'>> {
  return invoke('automation_set_enabled', args);
}

export function automationUpdate(args: InvokeArgs<'automation_update'>): Promise<InvokeResult<'automation_update'>> {
  return invoke('automation_update', args);
}

export function automationsList(args?: InvokeArgs<'automations_list'>): Promise<InvokeResult<'automations_list'>> {
  return invoke('automations_list', args);
}

export function schedulesLaunchAgentRevealHelper(args?: InvokeArgs<'schedules_launch_agent_reveal_helper'>): Promise<InvokeResult<'schedules_launch_agent_reveal_helper'>> {
  return invoke('schedules_launch_agent_reveal_helper', args);
}

export function schedulesLaunchAgentSetEnabled(args: InvokeArgs<'schedules_launch_agent_set_enabled'>): Promise<InvokeResult<'schedules_launch_agent_set_enabled'>> {
  return invoke('schedules_launch_agent_set_enabled', args);
}

export function schedulesLaunchAgentStatus(args?: InvokeArgs<'schedules_launch_agent_status'>): Promise<InvokeResult<'schedules_launch_agent_status'>> {
  return invoke('schedules_launch_agent_status', args);
}
