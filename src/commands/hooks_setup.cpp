// The hooks, managed set-up, MCP doctor and last-chat commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "extensions/managed_setup.hpp"

namespace vorrel::commands {

// The entries are blocking apart from setup_install. A handler's kind is fixed by the add_ call
// used here, so a handler that becomes a coroutine has to change its call as well.
void register_hooks_setup_commands(CommandTable& t) {
  using namespace extensions::managed_setup;
  t.add_blocking("hooks_list", &hooks_list_command);
  t.add_blocking("hooks_ensure_dir", &hooks_ensure_dir_command);
  t.add_blocking("hooks_open_dir", &hooks_open_dir_command);
  t.add_blocking("hooks_reveal", &hooks_reveal_command);
  t.add_blocking("hooks_try_run", &hooks_try_run_command);
  t.add_blocking("managed_setup_status", &managed_setup_status_command);
  t.add_blocking("setup_preview", &setup_preview_command);
  // The preview before it is a blocking command and the install an async one; they are separate
  // requests, and nothing in this table makes a caller ask for the preview first.
  t.add_async("setup_install", &setup_install_command);
  t.add_blocking("mcp_doctor", &mcp_doctor_command);
  t.add_blocking("settings_remember_last_session", &settings_remember_last_session_command);
}

}  // namespace vorrel::commands
