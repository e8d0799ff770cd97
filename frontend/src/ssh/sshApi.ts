import { invoke } from '../host';

export interface SshHost {
  alias: string;
  hostname?: string;
  user?: string;
  port?: number;
  identityFile?: string;
}

export interface SshHostList {
  hosts: SshHost[];
  configPath: string;
  configExists: boolean;
  sshFound: boolean;
}

export interface SshTestAnswer {
  alias: string;
  ok: boolean;
  sshOk: boolean;
  cli: 'ok' | 'missing' | 'unknown';
  auth: 'ok' | 'missing' | 'unknown';
  cliPath?: string;
  cliVersion?: string;
  error?: string;
  errorCode?: string;
  latencyMs?: number;
  /** With "host_key": whether the recorded key differs (else the key is not known yet). */
  hostKeyChanged?: boolean;
  /** With a key not known yet: the login that shows its fingerprint and records it. */
  acceptKeyCmd?: string;
  installCmd: string;
  loginCmd: string;
  installRemoteCmd: string;
  loginRemoteCmd: string;
}

export interface SshWatchAnswer {
  ok: boolean;
  alias: string;
  watching: boolean;
  error?: string;
  errorCode?: string;
}

export interface SshDirEntry {
  name: string;
  isDir: boolean;
}

export interface SshListDirReply {
  ok: boolean;
  alias: string;
  path: string;
  entries: SshDirEntry[];
  error?: string;
  errorCode?: string;
}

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
