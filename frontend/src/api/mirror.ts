/** The host's mirror commands. */
import { invoke, type InvokeArgs } from '../host';

export function mirrorStatus<T = unknown>(args?: InvokeArgs<'mirror_status'>): Promise<T> {
  return invoke<T>('mirror_status', args);
}
