/** The host's agentOptions commands. */
import { invoke, type InvokeArgs } from '../host';

export function agentsCatalog<T = unknown>(args: InvokeArgs<'agents_catalog'>): Promise<T> {
  return invoke<T>('agents_catalog', args);
}
