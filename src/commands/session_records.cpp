// The session records: list, create, rename, flag, delete, move, per-session agent options,
// journal, rewind points, search and media; with them the agent CLI upkeep and desktop helpers of
// the same command family.
#include "session_manager/records/session_records.hpp"
#include "agent_cli/cli_upkeep.hpp"
#include "agent_options/session_options.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "desktop/session_windows.hpp"
#include "files/session_search.hpp"
#include "remote_im/session_move.hpp"
#include "session_api/session_media.hpp"
#include "session_manager/records/session_journal.hpp"

namespace vorrel::commands {

// Six namespaces are opened so that the handlers can be named without a prefix. If two of them
// came to declare the same function name, its use here would be ambiguous and the build would
// stop, so a clash cannot silently pick the wrong handler.
void register_session_record_commands(CommandTable& t) {
  using namespace session_manager::records;
  using namespace session_options;
  using namespace session_move;
  using namespace session_content_search;
  using namespace session_windows;
  using namespace cli_upkeep;
  t.add_blocking("sessions_list", &sessions_list_command);
  t.add_blocking("session_create", &session_create_command);
  // Delete and rename are async although the list and create entries before them are blocking.
  // Neighbouring entries in this table often differ in kind, so go by the handler and not by the
  // line above.
  t.add_async("session_delete", &session_delete_command);
  t.add_async("session_rename", &session_rename_command);
  // The four flag setters, archived, pinned, scheduled and worktree, are blocking.
  t.add_blocking("session_set_archived", &session_set_archived_command);
  t.add_blocking("session_set_pinned", &session_set_pinned_command);
  t.add_blocking("session_set_scheduled", &session_set_scheduled_command);
  t.add_blocking("session_set_worktree", &session_set_worktree_command);
  // The per-session options from here to the fork setting are async, as are the two entries that
  // change a session's project.
  t.add_async("session_set_json_schema", &session_set_json_schema_command);
  t.add_async("session_set_plugin_dirs", &session_set_plugin_dirs_command);
  t.add_async("session_set_extra_rules", &session_set_extra_rules_command);
  t.add_async("session_set_max_agent_turns", &session_set_max_agent_turns_command);
  t.add_async("session_set_system_prompt_override", &session_set_system_prompt_override_command);
  t.add_async("session_set_no_ask_user", &session_set_no_ask_user_command);
  t.add_async("session_set_fork_agent_session", &session_set_fork_agent_session_command);
  t.add_async("session_set_project", &session_set_project_command);
  // Separate from session_set_project: both take a session to a project by name, but they reach
  // different handlers and are not interchangeable for callers.
  t.add_async("session_move_to_project", &session_move_to_project_command);
  t.add_blocking("sessions_search", &sessions_search_command);
  t.add_blocking("session_messages", &session_messages_command);
  // The paged form stands beside session_messages as its own command, so callers choose between
  // them by name.
  t.add_blocking("session_messages_page", &session_messages_page_command);
  t.add_blocking("session_rewind_points", &session_rewind_points_command);
  // The session_media handlers keep their prefix because that namespace is not among those opened
  // above.
  t.add_blocking("session_media_root", &session_media::session_media_root_command);
  t.add_blocking("session_resolve_relative_media",
                 &session_media::session_resolve_relative_media_command);
  t.add_blocking("media_server_endpoint", &session_media::media_server_endpoint_command);
  t.add_blocking("media_file_info", &session_media::media_file_info_command);
  t.add_blocking("media_read_file_chunk", &session_media::media_read_file_chunk_command);
  // These two window commands are sync, whereas the theme editor window after them is blocking.
  t.add_sync("open_session_window", &open_session_window_command);
  t.add_sync("focus_main_window", &focus_main_window_command);
  t.add_blocking("open_theme_editor_window", &open_theme_editor_window_command);
  // The rest are upkeep and desktop helpers, not session records, but they share the blocking kind
  // and the namespaces opened at the top.
  t.add_blocking("wsl_status", &wsl_status_command);
  t.add_blocking("cli_repair_agent_sidecar", &cli_repair_agent_sidecar_command);
  t.add_blocking("pick_agent_profile", &pick_agent_profile_command);
  t.add_blocking("pick_cli_binary", &pick_cli_binary_command);
  t.add_blocking("open_external_url", &open_external_url_command);
}

}  // namespace vorrel::commands
