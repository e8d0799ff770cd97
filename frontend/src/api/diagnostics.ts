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

export function exportSessionBundle(args: InvokeArgs<'export_session_bundle'>): Promise<InvokeResult<'export_session_bundle'>> {
  return invoke('export_session_bundle', args);
}

export function sessionCliExport(args: InvokeArgs<'session_cli_export'>): Promise<InvokeResult<'session_cli_export'>> {
  return invoke('session_cli_export', args);
}

export function sessionTraceExport(args: InvokeArgs<'session_trace_export'>): Promise<InvokeResult<'session_trace_export'>> {
  return invoke('session_trace_export', args);
}

export function agoraEvidenceSearch(args: InvokeArgs<'agora_evidence_search'>): Promise<InvokeResult<'agora_evidence_search'>> {
  return invoke('agora_evidence_search', args);
}

export function agoraQuotePack(args: InvokeArgs<'agora_quote_pack'>): Promise<InvokeResult<'agora_quote_pack'>> {
  return invoke('agora_quote_pack', args);
}

export function auditLedgerExport(args: InvokeArgs<'audit_ledger_export'>): Promise<InvokeResult<'audit_ledger_export'>> {
  return invoke('audit_ledger_export', args);
}

export function auditLedgerPrune(args?: InvokeArgs<'audit_ledger_prune'>): Promise<InvokeResult<'audit_ledger_prune'>> {
  return invoke('audit_ledger_prune', args);
}

export function auditLedgerClear(args?: InvokeArgs<'audit_ledger_clear'>): Promise<InvokeResult<'audit_ledger_clear'>> {
  return invoke('audit_ledger_clear', args);
}

export function cliDoctorFix(args: InvokeArgs<'cli_doctor_fix'>): Promise<InvokeResult<'cli_doctor_fix'>> {
  return invoke('cli_doctor_fix', args);
}

/** The probes the doctor runs on demand: the vendor's services through the proxy, the agent's streamed output. */
export type DoctorProbeCommand = 'network_probe' | 'probe_streaming_acp_ndjson';

export function doctorProbe<C extends DoctorProbeCommand>(command: C, ...args: InvokeRest<C>): Promise<InvokeResult<C>> {
  return invoke(command, ...args);
}

export function agoraEvidenceList(args?: InvokeArgs<'agora_evidence_list'>): Promise<InvokeResult<'agora_evidence_list'>> {
  return invoke('agora_evidence_list', args);
}

export function agoraEvidenceStats(args?: InvokeArgs<'agora_evidence_stats'>): Promise<InvokeResult<'agora_evidence_stats'>> {
  return invoke('agora_evidence_stats', args);
}

export function auditLedgerList(args?: InvokeArgs<'audit_ledger_list'>): Promise<InvokeResult<'audit_ledger_list'>> {
  return invoke('audit_ledger_list', args);
}

export function doctorReport(args?: InvokeArgs<'doctor_report'>): Promise<InvokeResult<'doctor_report'>> {
  return invoke('doctor_report', args);
}
