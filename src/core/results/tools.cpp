#include <array>

#include "core/results/groups.hpp"

namespace vorrel::core::events {

namespace {

// Records one line each, by area; results one line a command, in name order.
constexpr std::array kToolsRecords = std::to_array<RecordInfo>({
    // the remaining session and composer reads
    {"ComposerPrefs",
     "modelId: string, effort: string, mode: string, permissionPolicy: string, scope: string, "
     "source: string"},
    {"InterruptedTool", "command: string, title: string, toolName: string"},
    {"PlanChromeStored",
     "title: string, body: string, entries: unknown, waiting: boolean, visible: boolean, "
     "rpcId: number | null, toolCallId: string | null, barDismissed: boolean, "
     "userClosed: boolean, closedToolCallId: string | null, closedRpcId: number | null, "
     "gateStale: boolean, awaitingAgentApproval: boolean, updatedAt: string"},
    {"RewindPoint", "promptIndex: number, messageId: string, preview: string"},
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
    {"ProcessBudgetSnapshot",
     "live: number, background: number, parked: number, totalWarm: number, busy: number, "
     "maxConcurrent: number, idleMinutes: number, liveSessionIds: string[], "
     "backgroundSessionIds: string[], parkedSessionIds: string[], available: boolean"},
    {"StreamingMessagesProbe",
     "ok: boolean, reason: string, cliPath: string | null, cliVersion: string | null, "
     "versionSupported: boolean | null, minVersion: string, outputPath: string | null, "
     "rawNdjson: string | null, lineCount: number, durationMs: number, "
     "includePartial: boolean, truncated: boolean"},
    {"StreamingProbe",
     "ok: boolean, supported: boolean | null, version: string | null, minVersion: string, "
     "binary: string | null, args: string[], usedStreamingJson: boolean, "
     "exitCode: number | null, stdout: string, stderr: string, timedOut: boolean, "
     "error: string | null, durationMs: number"},
    // the agent CLI: probes, installs, updates and its own sessions
    {"AcpServerProbe", "ok: boolean, latencyMs: number | null, error: string | null"},
    {"AcpTestConnection",
     "ok: boolean, agentVersion: string | null, model: string | null, error: string | null"},
    {"CliInstallCommands", "primary: string, shell: string, docsUrl: string, mirrors: string[]"},
    {"CliInstallResult",
     "ok: boolean, path: string | null, version: string | null, mirrorUsed: string | null, "
     "message: string, sha256?: string, checksumVerified?: boolean"},
    {"CliProbe",
     "found: boolean, path: string | null, version: string | null, source: string, "
     "candidatesTried: string[], cliAuthPresent: boolean, versionSupported: boolean | null, "
     "minVersion: string, recommendedVersion: string, meetsRecommended: boolean | null, "
     "agentPath?: string, agentVersion?: string, agentBinarySkew: boolean, "
     "acpAgentVersion?: string, acpAgentVersionSkew: boolean, manualRefusal?: string"},
    {"CliSessionHit",
     "agentSessionId: string, title: string, cwd: string | null, updatedAt: string, "
     "dir: string, numMessages: number, alreadyLinked: boolean, appSessionId?: string, "
     "sourceHome: string, firstPrompt?: string, status?: string, source: string"},
    {"CliSessionRow",
     "agentSessionId: string, title: string, cwd: string | null, updatedAt: string, "
     "dir: string, numMessages: number, alreadyLinked: boolean, appSessionId?: string, "
     "sourceHome: string, firstPrompt?: string"},
    {"CliSidecarRepair",
     "ok: boolean, agentPath: string, agentBinarySkew: boolean, agentVersion: string | null, "
     "vorrelVersion: string | null"},
    {"CliUpdateStatus",
     "currentVersion: string, latestVersion: string, updateAvailable: boolean, "
     "channel?: string, installer?: string, autoUpdate?: boolean, error?: string, "
     "cliPath?: string, appVersion?: string, minAppVersion?: string, "
     "latestAppVersion?: string, appUpdateAvailable?: boolean, appBehind?: boolean"},
    // skins, wallpapers and the pet
    {"PetOverlayPolicy", "compactIdle: boolean, cursorClickThrough: boolean"},
    {"SkinCatalogPack",
     "id: string, name: string, description: string, author: string, previewUrl: string, "
     "downloadUrl: string, sha256: string, bytes: number, skin: string, "
     "hasWallpaper: boolean, kind: string | null, tags: string[]"},
    {"SkinDataUsage", "bytes: number, budget: number, hasUndo: boolean"},
    {"SkinImportPending",
     "kind: 'url' | 'file' | 'official', href?: string, path?: string, id?: string"},
    {"SkinPackExported", "warning: string | null"},
    {"SkinPackInspect",
     "id: string, sourceId: string | null, name: string, description: string, "
     "author: string, createdAt: number, skin: string, requestedSkin: string, scrim: number, "
     "composerOpacity: number, uiOpacity: number, textColor: string | null, "
     "fontShadow: boolean, themePreference: string | null, "
     "wallpaper: SkinPackWallpaper | null, previewPath: string | null, warnings: string[], "
     "source: string"},
    {"SkinPackWallpaper",
     "path: string, kind: string, mime: string, name: string, bytes: number, width?: number, "
     "height?: number, focus?: unknown, clip?: unknown"},
    {"SkinPresetListing", "presets: SkinPresetRow[], usage: SkinDataUsage"},
    {"SkinPresetRow",
     "id: string, sourceId: string, name: string, description: string, author: string, "
     "createdAt: number, updatedAt: number, skin: string, scrim: number, "
     "hasWallpaper: boolean, kind: string | null, bytes: number, previewRel: string | null, "
     "thumbPath?: string, wallpaperPath?: string"},
    {"SkinSource", "id: string, url: string, enabled: boolean, official: boolean, label: string"},
    {"SkinUploadBegun", "uploadId: string"},
    {"WallpaperFetched", "path: string, mime: string, bytes: number, name: string"},
    {"WallpaperLibraryItem",
     "path: string, name: string, source: string, kind: 'image' | 'video', bytes: number, "
     "modifiedMs: number"},
    {"WallpaperMediaItem",
     "id: string, thumbUrl: string, fullUrl: string, kind: string, width?: number, "
     "height?: number, source: string, username?: string, postUrl?: string, "
     "textPreview?: string, likes?: number, localPath?: string, prompt?: string"},
    {"WallpaperMediaResult", "items: WallpaperMediaItem[], errorCode?: string, message?: string"},
});

constexpr std::array kToolsResults = std::to_array<ResultInfo>({
    {"acp_server_probe", "AcpServerProbe"},
    {"acp_test_connection", "AcpTestConnection"},
    {"agora_evidence_get", "EvidenceItem[]"},
    {"agora_evidence_list", "EvidenceItem[]"},
    {"agora_evidence_search", "EvidenceSearch"},
    {"agora_evidence_stats", "EvidenceStats"},
    {"agora_quote_pack", "EvidenceQuotePack"},
    {"audit_ledger_export", "ExportSaved"},
    {"audit_ledger_list", "LedgerEntry[]"},
    {"cli_doctor_fix", "DoctorFixResult"},
    {"cli_install_commands", "CliInstallCommands"},
    {"cli_install_latest", "CliInstallResult"},
    {"cli_repair_agent_sidecar", "CliSidecarRepair"},
    {"cli_session_continue_cwd", "SessionRow | null"},
    {"cli_session_find_latest_for_cwd", "CliSessionRow | null"},
    {"cli_session_import", "SessionRow"},
    {"cli_sessions_import_all", "SessionRow[]"},
    {"cli_sessions_list", "CliSessionRow[]"},
    {"cli_sessions_search", "CliSessionHit[]"},
    {"cli_update_check", "CliUpdateStatus"},
    {"cli_update_install", "CliInstallResult"},
    {"composer_prefs_resolve", "ComposerPrefs"},
    {"composer_prefs_set", "ComposerPrefs"},
    {"desktop_notify_available", "boolean"},
    {"doctor_report", "DoctorReport"},
    {"export_bytes_save", "ExportBytesSaved"},
    {"export_session_bundle", "ExportSaved"},
    {"export_support_bundle", "ExportSaved"},
    {"general_workspace_path", "string"},
    {"list_system_font_families", "string[]"},
    {"network_probe", "NetworkReport"},
    {"pet_get_focus", "PetFocus | null"},
    {"pet_get_tasks", "PetTask[]"},
    {"pet_is_visible", "boolean"},
    {"pet_overlay_policy", "PetOverlayPolicy"},
    {"probe_cli", "CliProbe"},
    {"probe_streaming_acp_ndjson", "StreamingProbe"},
    {"process_budget_snapshot", "ProcessBudgetSnapshot"},
    {"session_cli_export", "SessionCliExport"},
    {"session_delete", "null"},
    {"session_import_transcript", "SessionRow"},
    {"session_import_transcript_file", "SessionRow | null"},
    {"session_interrupt_context", "InterruptedTool | null"},
    {"session_pending_ask_user", "PendingQuestionGate | null"},
    {"session_pending_permission", "PendingPermissionGate | null"},
    {"session_plan_chrome_get", "PlanChromeStored | null"},
    {"session_rewind_points", "RewindPoint[]"},
    {"session_trace_export", "TraceExportSaved"},
    {"sessions_search", "SessionSearchHit[]"},
    {"settings_remember_last_session", "null"},
    {"skin_catalog_download", "SkinPackInspect"},
    {"skin_catalog_fetch", "SkinCatalogPack[]"},
    {"skin_catalog_preview_path", "string | null"},
    {"skin_import_take_pending", "SkinImportPending | null"},
    {"skin_pack_export", "SkinPackExported"},
    {"skin_pack_fetch_url", "SkinPackInspect"},
    {"skin_pack_inspect", "SkinPackInspect"},
    {"skin_pick_open", "string | null"},
    {"skin_pick_save", "string | null"},
    {"skin_preset_list", "SkinPresetListing"},
    {"skin_preset_materialize", "SkinPackInspect"},
    {"skin_sources_list", "SkinSource[]"},
    {"skin_staging_begin", "SkinUploadBegun"},
    {"skin_undo_prepare", "string"},
    {"store_take_quarantine", "string | null"},
    {"streaming_messages_json_probe", "StreamingMessagesProbe"},
    {"wallpaper_agora_search", "WallpaperMediaResult"},
    {"wallpaper_fetch_media", "WallpaperFetched"},
    {"wallpaper_imagine", "WallpaperMediaResult"},
    {"wallpaper_library_list", "WallpaperLibraryItem[]"},
});

}  // namespace

// Diagnostics, probes, exports and ledgers, skins and wallpapers, the pet, the agent CLI's
// sessions and installs, and the remaining session and composer reads.
CatalogGroup tools_group() {
  static const Tables tables = [] {
    Tables t;
    t.rows(kToolsRecords, kToolsResults);
    return t;
  }();
  return tables;
}

}  // namespace vorrel::core::events
