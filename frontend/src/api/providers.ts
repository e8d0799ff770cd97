/** The host's providers commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function providerPing(): Promise<InvokeResult<'provider_ping'>> {
  return invoke('provider_ping');
}

/** The providers commands as the settings page and the model picker call them. */
export const hostProvidersApi = {
  list: () => invoke('providers_list'),
  upsert: (args: InvokeArgs<'providers_upsert'>) => invoke('providers_upsert', args),
  activate: (source: 'official' | 'custom', providerId?: string) => invoke('providers_activate', { source, providerId: providerId ?? null }),
  setDefault: (modelId: string) => invoke('providers_set_default', { modelId }),
  remove: (id: string) => invoke('providers_remove', { id }),
  testModel: (args: InvokeArgs<'providers_test_model'>) => invoke('providers_test_model', args),
  listModels: (args: InvokeArgs<'providers_list_models'>) => invoke('providers_list_models', args),
  ping: (args: InvokeArgs<'providers_ping'>) => invoke('providers_ping', args),
  balance: (args: InvokeArgs<'providers_balance'>) => invoke('providers_balance', args),
  importScan: () => invoke('providers_cc_switch_scan'),
  importRun: (body: InvokeArgs<'providers_cc_switch_import'>['body']) => invoke('providers_cc_switch_import', { body }),
};
