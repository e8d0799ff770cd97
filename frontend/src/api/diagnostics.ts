/** The host's diagnostics commands. */
import { invoke, type InvokeArgs, type InvokeRest, type InvokeResult } from '../host';

export function exportBytesSave(args: InvokeArgs<'export_bytes_save'>): Promise<InvokeResult<'export_bytes_save'>> {
  return invoke('export_bytes_save', args);
}

export function agoraEvidenceGet(args: InvokeArgs<'agora_evidence_get'>): Promise<InvokeResult<'agora_evidence_get'>> {
  return invoke('agora_evidence_get', args);
}

export function exportSupportBundle(args: InvokeArgs<'export_support_bundle'>): Promise<InvokeResult<'export_support_bundle'>> {
  return invoke('export_support_bundle', args);
}

export function processBudgetSnapshot(args?: InvokeArgs<'process_budget_snapshot'>): Promise<InvokeResult<'process_budget_snapshot'>> {
  return invoke('process_budget_snapshot', args);
}

export function streamingMessagesJsonProbe(args: InvokeArgs<'streaming_messages_json_probe'>): Promise<InvokeResult<'streaming_messages_json_probe'>> {
  return invoke('streaming_messages_json_probe', args);
}

/** The imports of an existing set-up: the sister app's relay key or the agent CLI's own sign-in. */
export type ConfigImportCommand = 'import_tamsel_config' | 'import_vorrel_cli_config';

export function configImport<C extends ConfigImportCommand>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>> {
  return invoke(command, ...args);
}
