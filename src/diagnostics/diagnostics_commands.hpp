#pragma once
// The front end's commands of the audit ledger and of the process budget.
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"
#include "diagnostics/tool_ledger.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::diagnostics_commands {

struct LedgerListArgs {
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{commands::arg("limit", &LedgerListArgs::limit)};
  }
};
commands::Answer<std::vector<core::records::LedgerEntry>> audit_ledger_list_command(
    LedgerListArgs args);

struct LedgerExportArgs {
  std::optional<commands::Json> filter;
  static constexpr auto fields() {
    return std::tuple{commands::arg("filter", &LedgerExportArgs::filter)};
  }
};
// The filter's four optional texts; "invalid args `filter` …" for any other value.
std::expected<audit_ledger::AuditLedgerFilter, std::string> decode_filter(
    const std::optional<commands::Json>& filter);
commands::Answer<core::records::ExportSaved> audit_ledger_export_command(
    App& app, const commands::Caller& caller, LedgerExportArgs args);

struct LedgerPruneArgs {
  std::optional<std::uint32_t> retention_days;
  static constexpr auto fields() {
    return std::tuple{commands::arg("retentionDays", &LedgerPruneArgs::retention_days)};
  }
};
commands::Answer<core::records::LedgerPruned> audit_ledger_prune_command(LedgerPruneArgs args);

struct ProcessBudgetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &ProcessBudgetArgs::mgr)};
  }
};
// Empties the ledger file and forgets the sessions' open permission requests with it.
commands::Answer<core::records::LedgerCleared> audit_ledger_clear_command(ProcessBudgetArgs args);
// {live, background, parked, totalWarm, busy, maxConcurrent, idleMinutes, liveSessionIds,
// backgroundSessionIds, parkedSessionIds, available}: each agent process counted once.
commands::Answer<core::records::ProcessBudgetSnapshot> process_budget_snapshot_command(
    ProcessBudgetArgs args);

}  // namespace vorrel::diagnostics_commands
