/** The remote folders' paths as the ssh pages walk them (the host's commands are in api/ssh). */
/** The parent of an absolute remote folder ("/" stays "/"). */
export function parentDir(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function joinDir(path: string, name: string): string {
  return path.endsWith('/') ? `${path}${name}` : `${path}/${name}`;
}
