import { invoke } from '../host';

export const listHosts = () => invoke('ssh_list_hosts');
export const testHost = (alias: string) => invoke('ssh_test_host', { alias });
export const watchStart = (alias: string) => invoke('ssh_watch_start', { alias });
export const watchStop = (alias: string) => invoke('ssh_watch_stop', { alias });
export const listDir = (alias: string, path?: string) =>
  invoke('ssh_list_dir', path === undefined ? { alias } : { alias, path });

/** The parent of an absolute remote folder ("/" stays "/"). */
export function parentDir(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function joinDir(path: string, name: string): string {
  return path.endsWith('/') ? `${path}${name}` : `${path}/${name}`;
}
