#pragma once
// A session's exports made by the agent CLI: its Markdown transcript (`export`) and its trace
// archive (`trace`), both for the session's agent session.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"
#include "diagnostics/export_save.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_exports {

inline constexpr std::chrono::seconds kCliExportLimit{60};

// The trimmed agent session id, or an error text ("invalid agent_session_id").
using ValidateAgentSession =
    std::function<std::expected<std::string, std::string>(std::string_view)>;

struct CliExportInput {
  std::string session_id;                    // trimmed
  std::optional<std::string> snapshot_hint;  // the live process's agent session id
  ValidateAgentSession validate;
  std::chrono::milliseconds limit = kCliExportLimit;
};
// Runs `export <agent session> <file>` and answers the Markdown it wrote. The CLI writes into a
// private folder of ours; a run past the limit is killed with its group.
std::expected<core::records::SessionCliExport, std::string> run_cli_export(
    const CliExportInput& input);

struct CliExportArgs {
  std::string session_id;
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &CliExportArgs::session_id),
                      commands::state("mgr", &CliExportArgs::mgr)};
  }
};
commands::Answer<core::records::SessionCliExport> session_cli_export_command(
    const ValidateAgentSession& validate, CliExportArgs args);

struct TraceExportArgs {
  std::string session_id;
  std::optional<bool> local_only;
  std::shared_ptr<session_manager::SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &TraceExportArgs::session_id),
                      commands::arg("localOnly", &TraceExportArgs::local_only),
                      commands::state("mgr", &TraceExportArgs::mgr)};
  }
};
// The CLI's trace archive offered in a save dialog ("Save session trace"); `localOnly` is true
// unless given false. A cancelled dialog answers the temporary archive's path. A page served
// over HTTP, which has no save dialog, gets the archive as a one-time download.
commands::Answer<core::records::TraceExportSaved> session_trace_export_command(
    const ValidateAgentSession& validate, App& app, const commands::Caller& caller,
    TraceExportArgs args);
// The same with the dialog, the reveal and the download offer given.
commands::Answer<core::records::TraceExportSaved> session_trace_export_with(
    TraceExportArgs args, const export_save::AskWhere& ask, const export_save::Reveal& reveal,
    const ValidateAgentSession& validate, const export_save::Offer& offer = {});

// The agent session a session's exports use: the live process's, else the index row's; it
// must pass `validate` and never begin with "-" ("invalid agent_session_id").
std::expected<std::string, std::string> linked_agent_session(const std::string& session_id,
                                                             const std::optional<std::string>& hint,
                                                             const ValidateAgentSession& validate);

// The agent session id a live session's runtime snapshot names; nothing for a blank id.
std::optional<std::string> snapshot_hint(
    const std::shared_ptr<session_manager::SessionManager>& mgr, const std::string& session_id);

}  // namespace vorrel::session_exports
