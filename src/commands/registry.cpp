/*
 * Fills a command table by passing it to one registration function per command family, each of
 * which adds its own names and handlers. The table is shared by reference, so the families build
 * up a single set of commands. The calls run in the order written, and some do more than add
 * entries: the MCP sign-in family also wires up its sign-in, and the mirror family installs the
 * function through which its clients run commands.
 */
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

// A new family needs a call here as well as its own function; without the call its code still
// builds, but this function does not add its commands.
void register_all(CommandTable& table) {
  register_app_commands(table);
  register_store_commands(table);
  register_cli_commands(table);
  register_app_lifecycle_commands(table);
  register_settings_commands(table);
  register_support_commands(table);
  register_settings_secrets_commands(table);
  register_settings_provider_commands(table);
  register_settings_composer_commands(table);
  register_settings_search_commands(table);
  register_settings_file_commands(table);
  register_acp_commands(table);
  register_session_connect_commands(table);
  register_settings_model_commands(table);
  register_session_api_commands(table);
  register_plan_bar_commands(table);
  register_session_gate_commands(table);
  register_session_prewarm_commands(table);
  register_project_commands(table);
  register_session_record_commands(table);
  register_session_send_commands(table);
  register_account_commands(table);
  register_agent_options_commands(table);
  register_session_side_commands(table);
  register_session_resilience_commands(table);
  register_mcp_commands(table);
  register_git_commands(table);
  register_diagnostics_commands(table);
  register_desktop_commands(table);
  register_skills_commands(table);
  register_hooks_setup_commands(table);
  register_media_commands(table);
  register_terminal_commands(table);
  register_side_browser_commands(table);
  register_plugin_commands(table);
  register_voice_commands(table);
  register_mcp_oauth_commands(table);
  register_automation_commands(table);
  // Hands the mirror an invoker that uses the process-wide table, whichever table is passed here.
  register_mirror_commands(table);
  register_skin_commands(table);
  register_ssh_commands(table);
  register_remote_im_commands(table);
}

}  // namespace vorrel::commands
