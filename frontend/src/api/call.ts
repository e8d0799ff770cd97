/** A host command chosen by a page's own logic (a form's changes, the tool picked), with its arguments. */
import { invoke, type HostCommandName } from '../host';

export type HostCall = [command: HostCommandName, args: Record<string, unknown>];

export function runHostCall<T = unknown>([command, args]: HostCall): Promise<T> {
  return invoke<T, string>(command, args);
}
