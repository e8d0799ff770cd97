#pragma once
// The front-end commands of the agent CLI's own sessions: list, search, import, bulk import and
// deletion. Each loads the settings afresh for the session data mode.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/command_types.hpp"
#include "core/results/connections.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::cli_sessions {

struct CliSessionImportArgs {
  std::string agent_session_id;
  std::optional<std::string> dir;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("agentSessionId", &CliSessionImportArgs::agent_session_id),
                      commands::arg("dir", &CliSessionImportArgs::dir),
                      commands::arg("projectId", &CliSessionImportArgs::project_id)};
  }
};

struct CliSessionsDeleteArgs {
  std::string agent_session_id;
  std::optional<std::string> dir;
  static constexpr auto fields() {
    return std::tuple{commands::arg("agentSessionId", &CliSessionsDeleteArgs::agent_session_id),
                      commands::arg("dir", &CliSessionsDeleteArgs::dir)};
  }
};

struct CliSessionsImportAllArgs {
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{commands::arg("limit", &CliSessionsImportAllArgs::limit)};
  }
};

struct CliSessionsSearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &CliSessionsSearchArgs::query),
                      commands::arg("limit", &CliSessionsSearchArgs::limit)};
  }
};

struct CliSessionFindLatestArgs {
  std::string project_path;
  static constexpr auto fields() {
    return std::tuple{commands::arg("projectPath", &CliSessionFindLatestArgs::project_path)};
  }
};

struct CliSessionContinueArgs {
  std::string project_path;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("projectPath", &CliSessionContinueArgs::project_path),
                      commands::arg("projectId", &CliSessionContinueArgs::project_id)};
  }
};

commands::Answer<std::vector<core::records::CliSessionRow>> cli_sessions_list_command();
commands::Answer<std::optional<core::records::CliSessionRow>>
cli_session_find_latest_for_cwd_command(CliSessionFindLatestArgs args);
// Imports the newest session of the folder into the project; null when there is none.
commands::Answer<std::optional<store::SessionMeta>> cli_session_continue_cwd_command(
    CliSessionContinueArgs args);
commands::Answer<store::SessionMeta> cli_session_import_command(CliSessionImportArgs args);
commands::Answer<std::nullptr_t> cli_sessions_delete_command(CliSessionsDeleteArgs args);
commands::Answer<std::vector<store::SessionMeta>> cli_sessions_import_all_command(
    CliSessionsImportAllArgs args);
commands::Answer<std::vector<core::records::CliSessionHit>> cli_sessions_search_command(
    CliSessionsSearchArgs args);

}  // namespace vorrel::cli_sessions
