// Front-end commands of the session API (status and the command-line link) and of the agent
// CLI's own sessions.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_api/cli_sessions/commands.hpp"
#include "session_api/link.hpp"

namespace vorrel::commands {

// Three kinds of work meet here: the status and the installing and removing of the command-line
// link are sync, and the remaining entries are blocking. The handlers come from session_api and
// cli_sessions, both spelled out.
void register_session_api_commands(CommandTable& t) {
  t.add_sync("session_api_status", &session_api::session_api_status_command);
  t.add_sync("session_api_install_cli", &session_api::session_api_install_cli_command);
  t.add_sync("session_api_remove_cli", &session_api::session_api_remove_cli_command);
  // Reveals the token file, and its name promises a file and not the token itself; the link has a
  // separate reveal command below.
  t.add_blocking("session_api_reveal_token_file",
                 &session_api::session_api_reveal_token_file_command);
  t.add_blocking("session_api_reveal_cli_link", &session_api::session_api_reveal_cli_link_command);
  t.add_blocking("cli_sessions_list", &cli_sessions::cli_sessions_list_command);
  // Imports are split by scope: this one, the _all variant near the end and the continue command
  // for a working directory each have their own handler and their own name.
  t.add_blocking("cli_session_import", &cli_sessions::cli_session_import_command);
  t.add_blocking("cli_session_find_latest_for_cwd",
                 &cli_sessions::cli_session_find_latest_for_cwd_command);
  t.add_blocking("cli_session_continue_cwd", &cli_sessions::cli_session_continue_cwd_command);
  t.add_blocking("cli_sessions_delete", &cli_sessions::cli_sessions_delete_command);
  t.add_blocking("cli_sessions_import_all", &cli_sessions::cli_sessions_import_all_command);
  t.add_blocking("cli_sessions_search", &cli_sessions::cli_sessions_search_command);
}

}  // namespace vorrel::commands
