/** The host's ssh commands. */
import { invoke, type InvokeArgs } from '../host';

export function sshBrowserPrepare<T = unknown>(args: InvokeArgs<'ssh_browser_prepare'>): Promise<T> {
  return invoke<T>('ssh_browser_prepare', args);
}

export function sshDeleteSessions<T = unknown>(args: InvokeArgs<'ssh_delete_sessions'>): Promise<T> {
  return invoke<T>('ssh_delete_sessions', args);
}

export function sshListSessions<T = unknown>(args: InvokeArgs<'ssh_list_sessions'>): Promise<T> {
  return invoke<T>('ssh_list_sessions', args);
}

export function sshOpenSession<T = unknown>(args: InvokeArgs<'ssh_open_session'>): Promise<T> {
  return invoke<T>('ssh_open_session', args);
}

export function sshReadFile<T = unknown>(args: InvokeArgs<'ssh_read_file'>): Promise<T> {
  return invoke<T>('ssh_read_file', args);
}

export function sshWriteFile<T = unknown>(args: InvokeArgs<'ssh_write_file'>): Promise<T> {
  return invoke<T>('ssh_write_file', args);
}
