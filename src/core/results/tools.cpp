/*
 * Describes as text what a set of commands answers. The record table spells out shapes and the
 * result table ties a command name to an answer type; doctor_report, for instance, answers
 * DoctorReport, whose row leads to DoctorSummary, DoctorCheck, CliDoctorReport and DoctorRaw, and
 * that last one to the DoctorRaw parts. In a shape, a question mark after a key means that the key
 * may be left out, while "| null" means that it is there without a value. tools_group passes both
 * tables on in one call and keeps the filled result for later calls.
 */
#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, by area; results one line a command, in name order.
constexpr std::array kToolsRecords = std::to_array<RecordInfo>({
    // the remaining session and composer reads
    {"PlanChromeStored",
     "title: string, body: string, entries: unknown, waiting: boolean, visible: boolean, "
     "rpcId: number | null, toolCallId: string | null, barDismissed: boolean, "
     "userClosed: boolean, closedToolCallId: string | null, closedRpcId: number | null, "
     "gateStale: boolean, awaitingAgentApproval: boolean, updatedAt: string"},
    {"SessionCliExport", "agentSessionId: string, markdown: string, ok: boolean, source: string"},
    {"SessionSearchHit",
     "id: string, title: string, projectId?: string, snippet: string, matchCount: number, "
     "updatedAt: string, archived: boolean"},
    // exports: a file saved where the user chose, else offered to the page as a download
    {"ExportBytesSaved", "cancelled: boolean, ok: boolean, path: string | null"},
    {"ExportDownload", "url: string, name: string"},
    {"ExportSaved",
     "ok: boolean, path: string | null, sizeBytes: number | null, download?: ExportDownload"},
    {"TraceExportSaved",
     "ok: boolean, path: string | null, sizeBytes: number | null, download?: ExportDownload, "
     "localOnly: boolean, uploaded?: boolean"},
    // diagnostics
    {"CliDoctorReport",
     "available: boolean, error: string | null, report: unknown, exitOk?: boolean, "
     "stdoutPreview?: string, reason?: string, minVersion?: string"},
    {"DoctorCheck",
     "id: string, level: 'ok' | 'warn' | 'fail', title: string, detail: string, meta: object"},
    {"DoctorFixResult",
     "ok: boolean, id: string, stdout: string, stderr: string, exitOk: boolean, error?: string"},
    {"DoctorRaw",
     "cli: DoctorRawCli, auth: DoctorRawAuth, workspace: DoctorRawWorkspace, "
     "logs: DoctorRawLogs, app: DoctorRawApp, cliDoctor: CliDoctorReport"},
    {"DoctorRawApp",
     "version: string, backendDefault: string, nonOfficial: boolean, license: string"},
    {"DoctorRawAuth",
     "cliAuthJson: boolean, authPath: string, hasOfficialKey: boolean, hasRelay: boolean, "
     "secretsBackend: string"},
    {"DoctorRawCli",
     "found: boolean, path: string | null, version: string | null, source: string, "
     "checksumVerified: boolean | null, minVersion: string, recommendedVersion: string, "
     "meetsRecommended: boolean | null, versionSupported: boolean | null, "
     "agentPath: string | null, agentVersion: string | null, agentBinarySkew: boolean, "
     "acpAgentVersion: string | null, acpAgentVersionSkew: boolean"},
    {"DoctorRawLogs", "dir: string, exists: boolean"},
    {"DoctorRawWorkspace",
     "projectCount: number, sessionCount: number, dataRoot: string, sessionDataMode: string"},
    {"DoctorReport",
     "generatedAt: string, summary: DoctorSummary, checks: DoctorCheck[], "
     "cliDoctor: CliDoctorReport, raw: DoctorRaw"},
    {"DoctorSummary", "ok: number, warn: number, fail: number"},
    {"EvidenceItem",
     "evidenceId: string, statusId?: string, url?: string, author?: string, text?: string, "
     "createdAt?: string, likes?: number, query?: string, sessionTag?: string, source: string, "
     "verified: boolean, fetchedAtMs: number"},
    {"EvidenceQuotePack", "markdown: string, path: string, count: number"},
    {"EvidenceSearch",
     "ok: boolean, errorCode?: string, message?: string, query: string, "
     "evidence: EvidenceItem[], newCount: number, unverifiedCount: number"},
    {"EvidenceStats", "total: number, todayNew: number, weekPacks: number"},
    {"LedgerEntry",
     "ts: string, sessionId?: string, projectPath?: string, toolName: string, event: string, "
     "permission?: string, outcome?: string, summary?: string"},
    {"NetTarget",
     "key: string, url: string, ok: boolean, status?: number, error?: string, millis: number"},
    {"NetworkProxyUse", "decision: string, source: string, url: string | null"},
    {"NetworkReport", "allOk: boolean, effective: NetworkProxyUse, targets: NetTarget[]"},
    {"StreamingProbe",
     "ok: boolean, supported: boolean | null, version: string | null, minVersion: string, "
     "binary: string | null, args: string[], usedStreamingJson: boolean, "
     "exitCode: number | null, stdout: string, stderr: string, timedOut: boolean, "
     "error: string | null, durationMs: number"},
    // the agent CLI: probes, installs, updates and its own sessions
    {"CliSidecarRepair",
     "ok: boolean, agentPath: string, agentBinarySkew: boolean, agentVersion: string | null, "
     "vorrelVersion: string | null"},
});

// In name order the underscore comes before the small letters, so cli_session_import stands ahead
// of cli_sessions_import_all, and session_trace_export ahead of sessions_search. An answer type
// ending in "| null" is for a command that may have nothing to give. One record can serve several
// commands, as ExportSaved does for the ledger, session and support exports, so a change to its
// row changes what is stated for the three of them. TraceExportSaved repeats its four keys rather
// than naming it, so a key added to one does not reach the other.
constexpr std::array kToolsResults = std::to_array<ResultInfo>({
    {"agora_evidence_get", "EvidenceItem[]"},
    {"agora_evidence_list", "EvidenceItem[]"},
    {"agora_evidence_search", "EvidenceSearch"},
    {"agora_evidence_stats", "EvidenceStats"},
    {"agora_quote_pack", "EvidenceQuotePack"},
    {"audit_ledger_export", "ExportSaved"},
    {"audit_ledger_list", "LedgerEntry[]"},
    {"cli_doctor_fix", "DoctorFixResult"},
    {"cli_repair_agent_sidecar", "CliSidecarRepair"},
    {"cli_session_continue_cwd", "SessionRow | null"},
    {"cli_session_import", "SessionRow"},
    {"cli_sessions_import_all", "SessionRow[]"},
    {"doctor_report", "DoctorReport"},
    {"export_bytes_save", "ExportBytesSaved"},
    {"export_session_bundle", "ExportSaved"},
    {"export_support_bundle", "ExportSaved"},
    {"network_probe", "NetworkReport"},
    {"probe_streaming_acp_ndjson", "StreamingProbe"},
    {"session_cli_export", "SessionCliExport"},
    {"session_import_transcript", "SessionRow"},
    {"session_import_transcript_file", "SessionRow | null"},
    {"session_pending_ask_user", "PendingQuestionGate | null"},
    {"session_pending_permission", "PendingPermissionGate | null"},
    {"session_plan_chrome_get", "PlanChromeStored | null"},
    {"session_trace_export", "TraceExportSaved"},
    {"sessions_search", "SessionSearchHit[]"},
});

}  // namespace

// Diagnostics, probes, exports and ledgers, skins and wallpapers, the pet, the agent CLI's
// sessions and installs, and the remaining session and composer reads.
CatalogGroup tools_group() {
  // The lambda returns the finished tables, so the static can be const and still be filled by
  // calls on a local object. It runs at the first call and not at program start, so the order in
  // which source files initialise their globals does not matter here.
  static const Tables tables = [] {
    Tables t;
    t.rows(kToolsRecords, kToolsResults);
    return t;
  }();
  // The Tables value turns into the returned CatalogGroup here. The static outlives the call, so
  // the rows are not built again and the source of the conversion does not vanish on return, as
  // the lambda's local t would.
  return tables;
}

}  // namespace vorrel::core::events
