/** The host's providers commands. */
import { invoke, type InvokeResult } from '../host';

export function providerPing(): Promise<InvokeResult<'provider_ping'>> {
  return invoke('provider_ping');
}
