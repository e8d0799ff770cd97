/** The host's diagnostics commands. */
import { invoke, type InvokeArgs } from '../host';

export function exportBytesSave<T = unknown>(args: InvokeArgs<'export_bytes_save'>): Promise<T> {
  return invoke<T>('export_bytes_save', args);
}
