#include "commands/table.hpp"

namespace vorrel::commands {

// Each command module's registration function.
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
  register_settings_model_commands(table);
}

}  // namespace vorrel::commands
