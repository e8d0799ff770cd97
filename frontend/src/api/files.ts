/** The host's files commands. */
import { invoke, type InvokeArgs } from '../host';

export function fsResolvePath<T = unknown>(args: InvokeArgs<'fs_resolve_path'>): Promise<T> {
  return invoke<T>('fs_resolve_path', args);
}
