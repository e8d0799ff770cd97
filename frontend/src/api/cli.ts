/** The host's cli commands. */
import { invoke, type InvokeArgs } from '../host';

export function appCheckUpdate<T = unknown>(args?: InvokeArgs<'app_check_update'>): Promise<T> {
  return invoke<T>('app_check_update', args);
}

export function cliInstallLatest<T = unknown>(args: InvokeArgs<'cli_install_latest'>): Promise<T> {
  return invoke<T>('cli_install_latest', args);
}

export function leaderInfo<T = unknown>(args: InvokeArgs<'leader_info'>): Promise<T> {
  return invoke<T>('leader_info', args);
}

export function leaderList<T = unknown>(args?: InvokeArgs<'leader_list'>): Promise<T> {
  return invoke<T>('leader_list', args);
}

export function leaderStatus<T = unknown>(args?: InvokeArgs<'leader_status'>): Promise<T> {
  return invoke<T>('leader_status', args);
}

export function pickCliBinary<T = unknown>(args?: InvokeArgs<'pick_cli_binary'>): Promise<T> {
  return invoke<T>('pick_cli_binary', args);
}

export function probeCli<T = unknown>(args: InvokeArgs<'probe_cli'>): Promise<T> {
  return invoke<T>('probe_cli', args);
}

export function serveStatus<T = unknown>(args?: InvokeArgs<'serve_status'>): Promise<T> {
  return invoke<T>('serve_status', args);
}

export function wslStatus<T = unknown>(args?: InvokeArgs<'wsl_status'>): Promise<T> {
  return invoke<T>('wsl_status', args);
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

export function cliStep<T = unknown>(command: CliStepCommand, args?: Record<string, unknown>): Promise<T> {
  return invoke<T, string>(command, args);
}

/** Starting and stopping the agent CLI's leader and its server. */
export type AgentModeCommand = 'leader_start' | 'leader_stop' | 'leader_kill_all' | 'serve_start' | 'serve_stop';

export function agentModeCommand<T = unknown>(command: AgentModeCommand, args?: Record<string, unknown>): Promise<T> {
  return invoke<T, string>(command, args);
}
