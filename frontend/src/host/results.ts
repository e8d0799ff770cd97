/**
 * The answers of the host commands whose result the host's records do not declare yet, as the page
 * reads them. `invoke` looks a command's answer up here and in the generated `HostResults`; a
 * command belongs in one of the two, never both (see `Results` in ./index.ts).
 */
import type { Interrupted } from '../controls/ChatNotices';
import type { CliSummary } from '../controls/ProjectCliContinue';
import type { StreamProbe } from '../controls/model';
import type { Policy } from '../desktop/PetSection';
import type { EvidenceItem, SearchResult, Stats } from '../diagnostics/EvidencePanel';
import type { Saved } from '../diagnostics/SessionExports';
import type { DoctorReport, FixResult, LedgerEntry, ProcessBudgetSnapshot } from '../diagnostics/doctorModel';
import type { CliProbeAnswer } from '../onboarding/setup';
import type { PetFocus, PetTask } from '../pet/PetApp';
import type { CatalogPack, SkinSource } from '../skins/SkinCatalogs';
import type { PresetListing } from '../skins/SkinPresets';
import type { LibraryItem } from '../skins/SkinWallpapers';
import type { FetchedMedia, MediaResult } from '../skins/WallpaperSources';
import type { InspectedPack } from '../skins/skinModel';
import type { CliSessionRow } from '../workbench/CliSessionsDialog';
import type { RewindPoint } from '../workbench/RewindDialog';
import type { SearchHit } from '../workbench/SearchDialog';
import type { ComposerPrefs } from '../workbench/modelPicker';
import type { PlanChromeStored } from '../workbench/planChrome';
import type { PermissionRequest, QuestionRequest } from '../workbench/prompts';

/** The doctor's network probe: which of the vendor's services answer through the effective proxy. */
export interface NetTarget {
  key: string;
  url: string;
  ok: boolean;
  status?: number;
  error?: string;
  millis: number;
}
export interface NetworkReport {
  allOk: boolean;
  effective: { decision: string; source: string; url: string | null };
  targets: NetTarget[];
}
/** The doctor's probe of the agent CLI's streaming JSON output. */
export interface StreamingProbe {
  ok: boolean;
  supported: boolean | null;
  version: string | null;
  minVersion: string;
  args: string[];
  usedStreamingJson: boolean;
  exitCode: number | null;
  stdout: string;
  stderr: string;
  timedOut: boolean;
  error: string | null;
  durationMs: number;
}

export interface PageResults {
  // the steps of the agent CLI's page: a record the page shows key by key
  acp_server_probe: Record<string, unknown>;
  acp_test_connection: Record<string, unknown>;
  agora_evidence_get: EvidenceItem[];
  agora_evidence_list: EvidenceItem[];
  agora_evidence_search: SearchResult;
  agora_evidence_stats: Stats;
  agora_quote_pack: { markdown: string; path: string };
  audit_ledger_export: { path: string | null };
  audit_ledger_list: LedgerEntry[];
  audit_ledger_prune: { dropped: number };
  cli_doctor_fix: FixResult;
  cli_install_commands: Record<string, unknown>;
  cli_install_latest: Record<string, unknown>;
  cli_repair_agent_sidecar: Record<string, unknown>;
  cli_session_continue_cwd: { id: string } | null;
  cli_session_find_latest_for_cwd: CliSummary | null;
  cli_session_import: { id: string };
  cli_sessions_import_all: unknown[];
  cli_sessions_list: CliSessionRow[];
  cli_sessions_search: CliSessionRow[];
  cli_update_check: Record<string, unknown>;
  cli_update_install: Record<string, unknown>;
  composer_prefs_resolve: ComposerPrefs;
  composer_prefs_set: ComposerPrefs;
  desktop_notify_available: boolean;
  doctor_report: DoctorReport;
  export_bytes_save: Saved;
  export_session_bundle: Saved;
  export_support_bundle: { path: string | null };
  general_workspace_path: string;
  list_system_font_families: string[];
  network_probe: NetworkReport;
  pet_get_focus: PetFocus | null;
  pet_get_tasks: PetTask[];
  pet_is_visible: boolean;
  pet_overlay_policy: Policy;
  probe_cli: CliProbeAnswer;
  probe_streaming_acp_ndjson: StreamingProbe;
  process_budget_snapshot: ProcessBudgetSnapshot;
  session_cli_export: { markdown: string; agentSessionId: string };
  session_delete: null;
  session_import_transcript: { id: string; title?: string };
  session_import_transcript_file: { id: string; title?: string } | null;
  session_interrupt_context: Interrupted | null;
  session_pending_ask_user: QuestionRequest | null;
  session_pending_permission: PermissionRequest | null;
  session_plan_chrome_get: PlanChromeStored | null;
  session_rewind_points: RewindPoint[];
  session_trace_export: Saved;
  sessions_search: SearchHit[];
  settings_remember_last_session: null;
  skin_catalog_download: InspectedPack;
  skin_catalog_fetch: CatalogPack[];
  skin_catalog_preview_path: string | null;
  skin_import_take_pending: { kind: string; href?: string; path?: string; id?: string } | null;
  skin_pack_export: { warning: string | null };
  skin_pack_fetch_url: InspectedPack;
  skin_pack_inspect: InspectedPack;
  skin_pick_open: string | null;
  skin_pick_save: string | null;
  skin_preset_list: PresetListing;
  skin_preset_materialize: InspectedPack;
  skin_sources_list: SkinSource[];
  skin_staging_begin: { uploadId: string };
  skin_undo_prepare: string;
  store_take_quarantine: string | null;
  streaming_messages_json_probe: StreamProbe;
  wallpaper_agora_search: MediaResult;
  wallpaper_fetch_media: FetchedMedia;
  wallpaper_imagine: MediaResult;
  wallpaper_library_list: LibraryItem[];
}
