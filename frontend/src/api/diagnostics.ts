/** The host's diagnostics commands. */
import { invoke, type InvokeArgs } from '../host';

export function exportBytesSave<T = unknown>(args: InvokeArgs<'export_bytes_save'>): Promise<T> {
  return invoke<T>('export_bytes_save', args);
}

export function agoraEvidenceGet<T = unknown>(args: InvokeArgs<'agora_evidence_get'>): Promise<T> {
  return invoke<T>('agora_evidence_get', args);
}

export function exportSupportBundle<T = unknown>(args: InvokeArgs<'export_support_bundle'>): Promise<T> {
  return invoke<T>('export_support_bundle', args);
}

export function processBudgetSnapshot<T = unknown>(args?: InvokeArgs<'process_budget_snapshot'>): Promise<T> {
  return invoke<T>('process_budget_snapshot', args);
}

export function streamingMessagesJsonProbe<T = unknown>(args: InvokeArgs<'streaming_messages_json_probe'>): Promise<T> {
  return invoke<T>('streaming_messages_json_probe', args);
}

/** The imports of an existing set-up: the sister app's relay key or the agent CLI's own sign-in. */
export type ConfigImportCommand = 'import_tamsel_config' | 'import_vorrel_cli_config';

export function configImport<T = unknown>(command: ConfigImportCommand): Promise<T> {
  return invoke<T, string>(command);
}
