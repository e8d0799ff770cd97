/** A host command chosen by a page's own logic (a form's changes, the tool picked), with its arguments. */
import { invoke, type HostCommandName, type HostCommands, type InvokeResult } from '../host';

/** A command with the arguments the host reads for it: a key it does not read, or a value of the wrong type, fails the build. */
export type HostCall<C extends HostCommandName = HostCommandName> = { [K in C]: [command: K, args: HostCommands[K]] }[C];

export function runHostCall<C extends HostCommandName>([command, args]: HostCall<C>): Promise<InvokeResult<C>> {
  // The pair was checked as it was built; here the name and its arguments travel together.
  const send = invoke as (command: C, args: HostCommands[C]) => Promise<InvokeResult<C>>;
  return send(command, args);
}
