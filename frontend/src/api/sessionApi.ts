/** The host's sessionApi commands. */
import { invoke, type InvokeArgs } from '../host';

export function cliSessionImport<T = unknown>(args: InvokeArgs<'cli_session_import'>): Promise<T> {
  return invoke<T>('cli_session_import', args);
}

export function cliSessionsDelete<T = unknown>(args: InvokeArgs<'cli_sessions_delete'>): Promise<T> {
  return invoke<T>('cli_sessions_delete', args);
}

export function cliSessionsImportAll<T = unknown>(args: InvokeArgs<'cli_sessions_import_all'>): Promise<T> {
  return invoke<T>('cli_sessions_import_all', args);
}

export function cliSessionsList<T = unknown>(args?: InvokeArgs<'cli_sessions_list'>): Promise<T> {
  return invoke<T>('cli_sessions_list', args);
}

export function cliSessionsSearch<T = unknown>(args: InvokeArgs<'cli_sessions_search'>): Promise<T> {
  return invoke<T>('cli_sessions_search', args);
}

export function cliSessionContinueCwd<T = unknown>(args: InvokeArgs<'cli_session_continue_cwd'>): Promise<T> {
  return invoke<T>('cli_session_continue_cwd', args);
}

export function cliSessionFindLatestForCwd<T = unknown>(args: InvokeArgs<'cli_session_find_latest_for_cwd'>): Promise<T> {
  return invoke<T>('cli_session_find_latest_for_cwd', args);
}

export function sessionApiStatus<T = unknown>(args?: InvokeArgs<'session_api_status'>): Promise<T> {
  return invoke<T>('session_api_status', args);
}

/** The session API page's actions: its token file and the command-line link. */
export type SessionApiCommand = 'session_api_reveal_token_file' | 'session_api_reveal_cli_link' | 'session_api_remove_cli' | 'session_api_install_cli';

export function sessionApiCommand<T = unknown>(command: SessionApiCommand): Promise<T> {
  return invoke<T, string>(command);
}
