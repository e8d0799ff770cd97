/** The host's ssh commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function sshBrowserPrepare(args: InvokeArgs<'ssh_browser_prepare'>): Promise<InvokeResult<'ssh_browser_prepare'>> {
  return invoke('ssh_browser_prepare', args);
}

export function sshDeleteSessions(args: InvokeArgs<'ssh_delete_sessions'>): Promise<InvokeResult<'ssh_delete_sessions'>> {
  return invoke('ssh_delete_sessions', args);
}

export function sshListSessions(args: InvokeArgs<'ssh_list_sessions'>): Promise<InvokeResult<'ssh_list_sessions'>> {
  return invoke('ssh_list_sessions', args);
}

export function sshOpenSession(args: InvokeArgs<'ssh_open_session'>): Promise<InvokeResult<'ssh_open_session'>> {
  return invoke('ssh_open_session', args);
}

export function sshReadFile(args: InvokeArgs<'ssh_read_file'>): Promise<InvokeResult<'ssh_read_file'>> {
  return invoke('ssh_read_file', args);
}

export function sshWriteFile(args: InvokeArgs<'ssh_write_file'>): Promise<InvokeResult<'ssh_write_file'>> {
  return invoke('ssh_write_file', args);
}

export const listHosts = () => invoke('ssh_list_hosts');

export const testHost = (alias: string) => invoke('ssh_test_host', { alias });

export const watchStart = (alias: string) => invoke('ssh_watch_start', { alias });

export const watchStop = (alias: string) => invoke('ssh_watch_stop', { alias });

export const listDir = (alias: string, path?: string) =>
  invoke('ssh_list_dir', path === undefined ? { alias } : { alias, path });
