/** The host's cli commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';
import { runHostCall, type HostCall } from './call';

export function appCheckUpdate(args?: InvokeArgs<'app_check_update'>): Promise<InvokeResult<'app_check_update'>> {
  return invoke('app_check_update', args);
}

export function cliInstallLatest(args: InvokeArgs<'cli_install_latest'>): Promise<InvokeResult<'cli_install_latest'>> {
  return invoke('cli_install_latest', args);
}

export function leaderInfo(args: InvokeArgs<'leader_info'>): Promise<InvokeResult<'leader_info'>> {
  return invoke('leader_info', args);
}

export function leaderList(args?: InvokeArgs<'leader_list'>): Promise<InvokeResult<'leader_list'>> {
  return invoke('leader_list', args);
}

export function leaderStatus(args?: InvokeArgs<'leader_status'>): Promise<InvokeResult<'leader_status'>> {
  return invoke('leader_status', args);
}

export function pickCliBinary(args?: InvokeArgs<'pick_cli_binary'>): Promise<InvokeResult<'pick_cli_binary'>> {
  return invoke('pick_cli_binary', args);
}

export function probeCli(args: InvokeArgs<'probe_cli'>): Promise<InvokeResult<'probe_cli'>> {
  return invoke('probe_cli', args);
}

export function serveStatus(args?: InvokeArgs<'serve_status'>): Promise<InvokeResult<'serve_status'>> {
  return invoke('serve_status', args);
}

export function wslStatus(args?: InvokeArgs<'wsl_status'>): Promise<InvokeResult<'wsl_status'>> {
  return invoke('wsl_status', args);
}

/** The steps of the agent CLI's page: installing, updating, repairing and probing it. */
export type CliStepCommand =
  | 'cli_install_commands'
  | 'cli_install_latest'
  | 'cli_repair_agent_sidecar'
  | 'cli_update_check'
  | 'cli_update_install'
  | 'pick_cli_binary'
  | 'probe_cli'
  | 'serve_tcp_probe'
  | 'acp_server_probe'
  | 'acp_test_connection';

export function cliStep<C extends CliStepCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}

/** Starting and stopping the agent CLI's leader and its server. */
export type AgentModeCommand = 'leader_start' | 'leader_stop' | 'leader_kill_all' | 'serve_start' | 'serve_stop';

export function agentModeCommand<C extends AgentModeCommand>(...call: HostCall<C>): Promise<InvokeResult<C>> {
  return runHostCall(call);
}
