/** The remote folders' paths as the ssh pages walk them (the host's commands are in api/ssh). */
import type { Translate } from '../i18n/catalogue';
/** The parent of an absolute remote folder ("/" stays "/"). */
export function parentDir(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function joinDir(path: string, name: string): string {
  return path.endsWith('/') ? `${path}${name}` : `${path}/${name}`;
}

/**
 * A host the user typed: an alias or host name ssh reaches as it stands, or, for a user name or a
 * port, the lines of the SSH configuration that give it an alias (the project keeps an alias).
 */
export type TypedHost = { alias: string; config: string | null };

const ALIAS_CHARS = /^[A-Za-z0-9._-]+$/;
const TYPED = /^(?:([^@\s:]+)@)?(\[[0-9A-Fa-f:.]+\]|[^@\s:[\]]+)(?::(\d{1,5}))?$/;

export function typedHost(text: string): TypedHost | null {
  const m = TYPED.exec(text.trim());
  if (!m) return null;
  const [, user, rawHost = '', port] = m;
  const host = rawHost.replace(/^\[|\]$/g, '');
  if (port !== undefined && (Number(port) < 1 || Number(port) > 65535)) return null;
  if (user === undefined && port === undefined) {
    return ALIAS_CHARS.test(host) && !/^[-.]/.test(host) ? { alias: host, config: null } : null;
  }
  // an address such as ::1 makes no alias of its own
  const plain = host.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[-.]+|-+$/g, '');
  if (!plain) return null;
  const alias = plain === host ? host : `host-${plain}`;
  const lines = [`Host ${alias}`, `  HostName ${host}`];
  if (user !== undefined) lines.push(`  User ${user}`);
  if (port !== undefined) lines.push(`  Port ${port}`);
  return { alias, config: lines.join('\n') };
}

/** The words of a failed folder listing: what failed in the page's words, ssh's own detail beside. */
export function browseFailure(reply: { error?: string; errorCode?: string }): { words: BrowseWords; detail: string } {
  const words = BROWSE_WORDS[reply.errorCode ?? ''] ?? 'ssh.browse.failed';
  return { words, detail: (reply.error ?? '').trim() };
}

const BROWSE_WORDS: Partial<Record<string, BrowseWords>> = {
  connect: 'ssh.browse.connect',
  timeout: 'ssh.browse.timeout',
  auth: 'ssh.browse.auth',
  host_key: 'ssh.browse.hostKey',
  ssh_missing: 'ssh.clientMissing',
  not_a_dir: 'ssh.browse.notDir',
};
type BrowseWords =
  | 'ssh.browse.connect'
  | 'ssh.browse.timeout'
  | 'ssh.browse.auth'
  | 'ssh.browse.hostKey'
  | 'ssh.clientMissing'
  | 'ssh.browse.notDir'
  | 'ssh.browse.failed';

/** `browseFailure` as one text: the words, then ssh's detail on a line of its own. */
export function failureText(t: Translate, reply: { error?: string; errorCode?: string }): string {
  const { words, detail } = browseFailure(reply);
  return detail ? `${t(words)}\n${detail}` : t(words);
}
