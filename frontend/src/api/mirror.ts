/** The host's mirror commands. */
import { invoke, type InvokeArgs } from '../host';

export function mirrorStatus<T = unknown>(args?: InvokeArgs<'mirror_status'>): Promise<T> {
  return invoke<T>('mirror_status', args);
}

/** The commands of the mirror's settings; each answers the mirror's status. */
export type MirrorCommand = 'mirror_stop' | 'mirror_start' | 'mirror_rotate_token' | 'mirror_set_allow_lan' | 'mirror_set_read_only' | 'mirror_set_max_clients';

export function mirrorCommand<T = unknown>(command: MirrorCommand, args?: Record<string, unknown>): Promise<T> {
  return invoke<T, string>(command, args);
}
