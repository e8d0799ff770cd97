/** The host's sessionApi commands. */
import { invoke, type InvokeArgs, type InvokeRest, type InvokeResult } from '../host';

export function cliSessionImport(args: InvokeArgs<'cli_session_import'>): Promise<InvokeResult<'cli_session_import'>> {
  return invoke('cli_session_import', args);
}

export function cliSessionsDelete(args: InvokeArgs<'cli_sessions_delete'>): Promise<InvokeResult<'cli_sessions_delete'>> {
  return invoke('cli_sessions_delete', args);
}

export function cliSessionsImportAll(args: InvokeArgs<'cli_sessions_import_all'>): Promise<InvokeResult<'cli_sessions_import_all'>> {
  return invoke('cli_sessions_import_all', args);
}

export function cliSessionsList(args?: InvokeArgs<'cli_sessions_list'>): Promise<InvokeResult<'cli_sessions_list'>> {
  return invoke('cli_sessions_list', args);
}

export function cliSessionsSearch(args: InvokeArgs<'cli_sessions_search'>): Promise<InvokeResult<'cli_sessions_search'>> {
  return invoke('cli_sessions_search', args);
}

export function cliSessionContinueCwd(args: InvokeArgs<'cli_session_continue_cwd'>): Promise<InvokeResult<'cli_session_continue_cwd'>> {
  return invoke('cli_session_continue_cwd', args);
}

export function cliSessionFindLatestForCwd(args: InvokeArgs<'cli_session_find_latest_for_cwd'>): Promise<InvokeResult<'cli_session_find_latest_for_cwd'>> {
  return invoke('cli_session_find_latest_for_cwd', args);
}

export function sessionApiStatus(args?: InvokeArgs<'session_api_status'>): Promise<InvokeResult<'session_api_status'>> {
  return invoke('session_api_status', args);
}

/** The session API page's actions: its token file and the command-line link. */
export type SessionApiCommand = 'session_api_reveal_token_file' | 'session_api_reveal_cli_link' | 'session_api_remove_cli' | 'session_api_install_cli';

export function sessionApiCommand<C extends SessionApiCommand>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>> {
  return invoke(command, ...args);
}
