// The doctor, support bundle, audit ledger and evidence commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "diagnostics/doctor.hpp"
#include "diagnostics/evidence.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/importers.hpp"
#include "diagnostics/probes.hpp"
#include "diagnostics/session_bundle.hpp"
#include "diagnostics/session_exports.hpp"
#include "diagnostics/support_archive.hpp"
#include "providers/route.hpp"
#include "session_api/cli_sessions/import.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::commands {

void register_diagnostics_commands(CommandTable& t) {
  t.add_blocking("doctor_report", &doctor::doctor_report_command);
  t.add_blocking("cli_doctor_fix", &doctor::cli_doctor_fix_command);
  t.add_blocking("export_support_bundle", &support_bundle::export_support_bundle_command);
  t.add_blocking("export_bytes_save", &export_save::export_bytes_save_command);
  t.add_blocking("import_tamsel_config", &importers::import_tamsel_config_command);
  t.add_blocking("import_vorrel_cli_config", &importers::import_vorrel_cli_config_command);
  t.add_blocking("audit_ledger_list", &diagnostics_commands::audit_ledger_list_command);
  t.add_blocking("audit_ledger_export", &diagnostics_commands::audit_ledger_export_command);
  t.add_blocking("audit_ledger_prune", &diagnostics_commands::audit_ledger_prune_command);
  t.add_blocking("audit_ledger_clear", &diagnostics_commands::audit_ledger_clear_command);
  t.add_blocking("process_budget_snapshot", &diagnostics_commands::process_budget_snapshot_command);

  t.add_as<Kind::Blocking, probes::StreamingProbeArgs>(
      "probe_streaming_acp_ndjson",
      [](probes::StreamingProbeArgs a) -> Answer<core::records::StreamingProbe> {
        return probes::probe_streaming_json(
            {.prompt = std::move(a.prompt),
             .manual_path = std::move(a.manual_path),
             .cwd = std::move(a.cwd),
             .sync_agent_home = [] { providers::sync_agent_home_for_route(); }});
      });
  t.add_as<Kind::Blocking>("network_probe", []() -> Answer<core::records::NetworkReport> {
    return probes::network_probe(probes::default_network_probe_input());
  });
  t.add_as<Kind::Blocking, session_exports::CliExportArgs>(
      "session_cli_export", [](session_exports::CliExportArgs a) {
        return session_exports::session_cli_export_command(&cli_sessions::validate_agent_session_id,
                                                           std::move(a));
      });
  t.add_as<Kind::Blocking, App&, const Caller&, session_exports::TraceExportArgs>(
      "session_trace_export",
      [](App& app, const Caller& caller, session_exports::TraceExportArgs a) {
        return session_exports::session_trace_export_command(
            &cli_sessions::validate_agent_session_id, app, caller, std::move(a));
      });
  t.add_blocking("export_session_bundle", &support_bundle::export_session_bundle_command);

  t.add_blocking("agora_evidence_get", &agora_evidence::evidence_get_command);
  t.add_blocking("agora_evidence_list", &agora_evidence::evidence_list_command);
  t.add_blocking("agora_evidence_stats", &agora_evidence::evidence_stats_command);
  t.add_blocking("agora_evidence_search", &agora_evidence::evidence_search_command);
  t.add_blocking("agora_quote_pack", &agora_evidence::quote_pack_command);
}

}  // namespace vorrel::commands
