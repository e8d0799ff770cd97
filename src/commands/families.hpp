#pragma once
// Each command family's registration, one per family file; `register_all` calls every one.
namespace vorrel::commands {

class CommandTable;

void register_app_commands(CommandTable& table);
void register_store_commands(CommandTable& table);
void register_cli_commands(CommandTable& table);
void register_app_lifecycle_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_support_commands(CommandTable& table);
void register_settings_secrets_commands(CommandTable& table);
void register_settings_provider_commands(CommandTable& table);
void register_settings_composer_commands(CommandTable& table);
void register_settings_search_commands(CommandTable& table);
void register_settings_file_commands(CommandTable& table);
void register_acp_commands(CommandTable& table);
void register_settings_model_commands(CommandTable& table);
void register_session_prewarm_commands(CommandTable& table);
void register_session_send_commands(CommandTable& table);
void register_session_connect_commands(CommandTable& table);
void register_session_api_commands(CommandTable& table);
void register_plan_bar_commands(CommandTable& table);
void register_session_gate_commands(CommandTable& table);
void register_project_commands(CommandTable& table);
void register_session_record_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_agent_options_commands(CommandTable& table);
void register_session_side_commands(CommandTable& table);
void register_session_resilience_commands(CommandTable& table);
void register_mcp_commands(CommandTable& table);
void register_git_commands(CommandTable& table);
void register_diagnostics_commands(CommandTable& table);
void register_desktop_commands(CommandTable& table);
void register_skills_commands(CommandTable& table);
void register_hooks_setup_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_terminal_commands(CommandTable& table);
void register_side_browser_commands(CommandTable& table);
void register_plugin_commands(CommandTable& table);
void register_voice_commands(CommandTable& table);
void register_mcp_oauth_commands(CommandTable& table);
void register_automation_commands(CommandTable& table);
void register_mirror_commands(CommandTable& table);
void register_skin_commands(CommandTable& table);
void register_ssh_commands(CommandTable& table);
void register_remote_im_commands(CommandTable& table);

}  // namespace vorrel::commands
