// The doctor, support bundle, audit ledger and evidence commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "diagnostics/doctor.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/importers.hpp"
#include "diagnostics/support_archive.hpp"
#include "session_manager/manager.hpp"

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
  t.add_sync("process_budget_snapshot", &diagnostics_commands::process_budget_snapshot_command);
}

}  // namespace vorrel::commands
