/** A host command chosen by a page's own logic (a form's changes, the tool picked), with its arguments. */
import { invoke, type HostCommandName, type HostCommands, type InvokeResult } from '../host';

/**
 * A command picked at run time from a wrapper's set whose callers build the arguments as a record
 * of their own: the answer is the command's own, the arguments go as the caller built them.
 */
export function invokePicked<C extends HostCommandName>(command: C, args: Record<string, unknown> = {}): Promise<InvokeResult<C>> {
  const send = invoke as (command: C, args: Record<string, unknown>) => Promise<InvokeResult<C>>;
  return send(command, args);
}

/** A command with the arguments the host reads for it: a key it does not read, or a value of the wrong type, fails the build. */
export type HostCall<C extends HostCommandName = HostCommandName> = { [K in C]: [command: K, args: HostCommands[K]] }[C];

export function runHostCall<C extends HostCommandName>([command, args]: HostCall<C>): Promise<InvokeResult<C>> {
  // The pair was checked as it was built; here the name and its arguments travel together.
  const send = invoke as (command: C, args: HostCommands[C]) => Promise<InvokeResult<C>>;
  return send(command, args);
}
