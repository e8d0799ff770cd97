#include "session_api/cli_sessions/commands.hpp"

#include "agent_cli/cli_probe.hpp"
#include "session_api/cli_sessions/import.hpp"
#include "session_api/cli_sessions/listing.hpp"
#include "session_api/cli_sessions/search.hpp"
#include "settings/file.hpp"

namespace vorrel::cli_sessions {

namespace {

std::string session_data_mode() {
  return store::load_settings().session_data_mode;
}

}  // namespace

commands::Answer<std::vector<CliSessionListItem>> cli_sessions_list_command() {
  return list_cli_sessions(session_data_mode());
}

commands::Answer<std::optional<CliSessionListItem>> cli_session_find_latest_for_cwd_command(
    CliSessionFindLatestArgs a) {
  return find_latest_for_cwd(a.project_path, session_data_mode());
}

commands::Answer<std::optional<store::SessionMeta>> cli_session_continue_cwd_command(
    CliSessionContinueArgs a) {
  auto mode = session_data_mode();
  auto row = find_latest_for_cwd(a.project_path, mode);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto imported = import_cli_session((*row)->agent_session_id, (*row)->dir, a.project_id, mode);
  if (!imported) return std::unexpected(imported.error());
  return std::move(*imported);
}

commands::Answer<store::SessionMeta> cli_session_import_command(CliSessionImportArgs a) {
  return import_cli_session(a.agent_session_id, a.dir, a.project_id, session_data_mode());
}

commands::Answer<std::nullptr_t> cli_sessions_delete_command(CliSessionsDeleteArgs a) {
  auto done = delete_cli_session(a.agent_session_id, a.dir, session_data_mode());
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

commands::Answer<std::vector<store::SessionMeta>> cli_sessions_import_all_command(
    CliSessionsImportAllArgs a) {
  return import_all_cli_sessions(a.limit, session_data_mode());
}

commands::Answer<std::vector<core::records::CliSessionHit>> cli_sessions_search_command(
    CliSessionsSearchArgs a) {
  auto settings = store::load_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  std::optional<std::string> cli = probe.found ? probe.path : std::nullopt;
  return search_cli_sessions(a.query, a.limit, settings.session_data_mode, cli);
}

}  // namespace vorrel::cli_sessions
