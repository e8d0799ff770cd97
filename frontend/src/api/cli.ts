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
