// The composer's preferences.
#include "session_manager/connect/composer.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::commands {

void register_settings_composer_commands(CommandTable& t) {
  t.add_async("composer_prefs_set", &session_manager::composer_prefs_set_command);
  t.add_async("composer_prefs_resolve", &session_manager::composer_prefs_resolve_command);
}

}  // namespace vorrel::commands
